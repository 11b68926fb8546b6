#!/usr/bin/env python3
"""Compares what tests/ardour/read-values.lua printed with the plug-in's own values; prints one line
per mismatch ("what | detail"), nothing when Ardour agrees. Run by scripts/test-ardour.sh."""
import json
import sys

work, preset_names = sys.argv[1], sys.argv[2].split("|")
lines = []
for mode in ("create", "reopen"):
    with open(f"{work}/{mode}.log") as log:
        lines += [line.rstrip("\n").split("\t") for line in log if "\t" in line]


def load(name):
    with open(f"{work}/{name}") as f:
        return json.load(f)


# What each phase should read: LV2 controls carry the plug-in's units, VST3 controls the normalised value.
def expected(state):
    lv2 = {p["id"]: p["value"] for p in load(f"{state}-lv2.json")["parameters"] if p["id"] != "enabled"}
    vst3 = {p["name"]: p["normalised"] for p in load(f"{state}-vst3.json")["parameters"] if p["name"] != "Bypass"}
    return {"LV2": lv2, "VST3": vst3}


wanted = {"instantiated": expected("default"), "set": expected("set"), "reopened": expected("set")}
mismatches = []

read = {}
for fields in lines:
    if fields[0] == "VALUE":
        _, phase, fmt, key, value = fields
        read.setdefault((phase, fmt), {})[key] = float(value)

for phase, formats in wanted.items():
    for fmt, values in formats.items():
        got = read.get((phase, fmt), {})
        for key, want in values.items():
            if key not in got:
                mismatches.append(f"{phase} {fmt} {key} | not listed")
            elif abs(got[key] - want) > 1e-5 * max(1.0, abs(want)):
                mismatches.append(f"{phase} {fmt} {key} | reads {got[key]:.6g}, the plug-in holds {want:.6g}")
        for key in sorted(set(got) - set(values)):
            mismatches.append(f"{phase} {fmt} {key} | not a parameter of the plug-in")

found = {(f[1], f[2]) for f in lines if f[0] == "PRESET" and f[3] == "found"}
for fmt in ("LV2", "VST3"):
    for name in preset_names:
        if (fmt, name) not in found:
            mismatches.append(f"preset {fmt} {name} | not found")

# The whole-number parameters and how many values each takes (the downsampling factor, 1 to 50).
WHOLE_NUMBERS = {"Downsample": 50}

# The VST3's kinds: a choice or whole number moves in as many steps as it has values, a choice is
# a list, a switch toggles.
kinds = {f[1]: f[2:] for f in lines if f[0] == "DESC"}
for p in load("params-vst3.json")["parameters"]:
    name, kind = p["name"], p["kind"]
    if name == "Bypass":
        continue
    if name not in kinds:
        mismatches.append(f"kind VST3 {name} | not described")
        continue
    enumeration, integer_step, toggled, steps = kinds[name]
    if kind == "choice" and enumeration != "true":
        mismatches.append(f"kind VST3 {name} | not a list")
    if kind in ("choice", "stepped") and int(steps) != p["steps"]:
        mismatches.append(f"kind VST3 {name} | moves in {steps} steps, not {p['steps']}")
    if name in WHOLE_NUMBERS and int(steps) != WHOLE_NUMBERS[name]:
        mismatches.append(f"kind VST3 {name} | moves in {steps} steps, not {WHOLE_NUMBERS[name]}")
    if kind == "bool" and toggled != "true":
        mismatches.append(f"kind VST3 {name} | not a switch")

print("\n".join(mismatches))
