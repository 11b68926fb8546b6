#!/usr/bin/env python3
"""Compares what tests/hosts/read-values.lua printed with the plug-in's own values; prints one line
per mismatch ("what | detail"), nothing when Ardour agrees. Run by tests/hosts/test-ardour.sh."""
import glob
import json
import re
import sys

work, preset_names = sys.argv[1], sys.argv[2].split("|")
lines = []
for mode in ("create", "reopen"):
    with open(f"{work}/{mode}.log") as log:
        lines += [line.rstrip("\n").split("\t") for line in log if "\t" in line]


def load(name):
    with open(f"{work}/{name}") as f:
        return json.load(f)


# What each phase should read, by the parameter's name: LV2 controls carry the plug-in's units, VST3
# controls the normalised value. Mismatches name an LV2 parameter by its ID.
def expected(state):
    lv2 = {p["name"]: p["value"] for p in load(f"{state}-lv2.json")["parameters"] if p["id"] != "enabled"}
    if state == "preset":
        return {"LV2": lv2}
    vst3 = {p["name"]: p["normalised"] for p in load(f"{state}-vst3.json")["parameters"] if p["name"] != "Bypass"}
    return {"LV2": lv2, "VST3": vst3}


lv2_ids = {p["name"]: p["id"] for p in load("default-lv2.json")["parameters"]}


wanted = {"instantiated": expected("default"), "set": expected("set"), "reopened": expected("set"),
          "preset": expected("preset")}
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
            shown = lv2_ids.get(key, key) if fmt == "LV2" else key
            if key not in got:
                mismatches.append(f"{phase} {fmt} {shown} | not listed")
            elif abs(got[key] - want) > 1e-5 * max(1.0, abs(want)):
                mismatches.append(f"{phase} {fmt} {shown} | reads {got[key]:.6g}, the plug-in holds {want:.6g}")
        for key in sorted(set(got) - set(values)):
            mismatches.append(f"{phase} {fmt} {key} | not a parameter of the plug-in")

# What the LV2 itself held when Ardour saved the session after setting values through its ports: its
# own state block, which Ardour keeps in the session folder (Base64 in JUCE's own alphabet).
def juce_base64(text):
    size, chars = text.split(".", 1)
    alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
    bits = sum(alphabet.index(c) << (6 * i) for i, c in enumerate(chars))
    return (bits & ((1 << (8 * int(size))) - 1)).to_bytes(int(size), "little")


states = glob.glob(f"{work}/session/plugins/*/state*/state.ttl")
if len(states) != 1:
    mismatches.append(f"saved LV2 state | {len(states)} state files in the session, not 1")
else:
    with open(states[0]) as f:
        encoded = re.search(r':StateString> "([^"]*)"', f.read())
    held = {}
    if encoded:
        block = juce_base64(encoded.group(1))
        held = {m[0]: float(m[1]) for m in re.findall(r'<PARAM id="([^"]*)" value="([^"]*)"', block[8:].decode("utf-8", "replace"))}
    for p in load("set-lv2.json")["parameters"]:
        if p["id"] == "enabled":
            continue
        if p["id"] not in held:
            mismatches.append(f"saved LV2 {p['id']} | not in the plug-in's saved state")
        elif abs(held[p["id"]] - p["value"]) > 1e-5 * max(1.0, abs(p["value"])):
            mismatches.append(f"saved LV2 {p['id']} | the plug-in saved {held[p['id']]:.6g}, the host set {p['value']:.6g}")

found = {(f[1], f[2]) for f in lines if f[0] == "PRESET" and f[3] == "found"}
for fmt in ("LV2", "VST3"):
    for name in preset_names:
        if (fmt, name) not in found:
            mismatches.append(f"preset {fmt} {name} | not found")

# The whole-number parameters and how many values each takes (the downsampling factor, 1 to 50).
WHOLE_NUMBERS = {"Downsample": 50}

# The kinds: a choice is a list and a switch toggles. A VST3 choice or whole number moves in as many
# steps as it has values; an LV2 one is marked as whole numbers (Ardour steps those by one and counts
# no steps for them).
kinds = {(f[1], f[2]): f[3:] for f in lines if f[0] == "DESC"}
for fmt in ("LV2", "VST3"):
    for p in load(f"params-{fmt.lower()}.json")["parameters"]:
        name, kind = p["name"], p["kind"]
        if name == "Bypass":
            continue
        if (fmt, name) not in kinds:
            mismatches.append(f"kind {fmt} {name} | not described")
            continue
        enumeration, integer_step, toggled, steps = kinds[(fmt, name)]
        if kind == "choice" and enumeration != "true":
            mismatches.append(f"kind {fmt} {name} | not a list")
        if fmt == "VST3" and kind in ("choice", "stepped") and int(steps) != p["steps"]:
            mismatches.append(f"kind {fmt} {name} | moves in {steps} steps, not {p['steps']}")
        if fmt == "VST3" and name in WHOLE_NUMBERS and int(steps) != WHOLE_NUMBERS[name]:
            mismatches.append(f"kind {fmt} {name} | moves in {steps} steps, not {WHOLE_NUMBERS[name]}")
        if kind == "bool" and toggled != "true":
            mismatches.append(f"kind {fmt} {name} | not a switch")
        if fmt == "LV2" and (kind in ("choice", "stepped") or name in WHOLE_NUMBERS) and integer_step != "true":
            mismatches.append(f"kind {fmt} {name} | not whole numbers")

print("\n".join(mismatches))
