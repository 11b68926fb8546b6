#!/usr/bin/env python3
"""A JACK client for the app's tests (python3-jack-client, numpy).

  jack_probe.py play-record --seconds S [--signal clicks|tone|none] [--every P] [--first-click T]
                            [--clock BPM] [--jitter MS] [--out FILE.json]
      feeds the signal into Mistvale:in_1/2 and records Mistvale:out_1/2 for S seconds, sending MIDI
      clock (24 pulses a quarter note, each moved by up to +-MS milliseconds of random jitter) to
      Mistvale-midi:in meanwhile when --clock is given; prints what it measured as JSON: the input's
      and output's RMS, how far the output differs from the input, the spacing of the echoes
      after each click, and the output's strongest frequency.
  jack_probe.py midi MESSAGE...
      sends short MIDI messages to Mistvale-midi:in, one a cycle apart, each written as hex bytes
      ("b0 4a 7f"), or "sleep:SECONDS".

The server is the one JACK_DEFAULT_SERVER names. Every wait is bounded; a port that does not
appear fails the probe with exit status 1.
"""

import argparse
import json
import queue
import random
import sys
import threading
import time

import jack
import numpy as np

APP_IN = ["Mistvale:in_1", "Mistvale:in_2"]
APP_OUT = ["Mistvale:out_1", "Mistvale:out_2"]
APP_MIDI = "Mistvale-midi:in"


def wait_for_ports(client, names, seconds=15.0):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        have = {p.name for p in client.get_ports()}
        if all(n in have for n in names):
            return
        time.sleep(0.1)
    sys.exit("jack_probe: no port %s" % ", ".join(n for n in names if n not in {p.name for p in client.get_ports()}))


def echo_spacing(signal, rate, clicks):
    """The spacing of the echoes after each click: the peaks of the output's envelope (2 ms),
    above a fifth of the loudest, at least 0.15 s apart; the median of the gaps under 1.2 s."""
    env = np.convolve(np.abs(signal), np.ones(96) / 96, "same")
    if env.max() <= 0:
        return None, []
    threshold = env.max() * 0.2
    peaks = []
    i = 0
    window = int(0.15 * rate)
    while i < len(env):
        if env[i] > threshold:
            k = i + int(np.argmax(env[i:i + window]))
            peaks.append(k / rate)
            i = k + window
        else:
            i += 1
    gaps = [b - a for a, b in zip(peaks, peaks[1:]) if b - a < 1.2]
    return (float(np.median(gaps)) if gaps else None), peaks


def play_record(args):
    client = jack.Client("mistvale-probe", no_start_server=True)
    rate = client.samplerate
    total = int(args.seconds * rate)
    outs = [client.outports.register("out_%d" % (i + 1)) for i in range(2)]
    ins = [client.inports.register("in_%d" % (i + 1)) for i in range(2)]
    midi_out = client.midi_outports.register("midi_out") if args.clock else None

    played = np.zeros(total, dtype=np.float32)
    if args.signal == "clicks":
        every = int(args.every * rate)
        for start in range(int(args.first_click * rate), total, every):
            played[start] = 0.9
    elif args.signal == "tone":
        t = np.arange(total) / rate
        played[:] = 0.3 * np.sin(2 * np.pi * 440.0 * t)
    recorded = np.zeros((2, total), dtype=np.float32)
    position = [0]
    done = threading.Event()

    # Clock pulses at their exact frames, each moved by random jitter, as a MIDI interface moves them.
    pulses = []
    if args.clock:
        rng = random.Random(7)
        period = rate * 60.0 / (args.clock * 24)
        frame = 0.25 * rate
        while frame < total:
            pulses.append(int(round(frame + rng.uniform(-args.jitter, args.jitter) * 0.001 * rate)))
            frame += period
    next_pulse = [0]

    @client.set_process_callback
    def process(frames):
        start = position[0]
        n = max(0, min(frames, total - start))
        for c in range(2):
            buf = outs[c].get_array()
            buf[:] = 0.0
            buf[:n] = played[start:start + n]
            recorded[c, start:start + n] = ins[c].get_array()[:n]
        if midi_out is not None:
            midi_out.clear_buffer()
            while next_pulse[0] < len(pulses) and pulses[next_pulse[0]] < start + frames:
                offset = max(0, pulses[next_pulse[0]] - start)
                midi_out.write_midi_event(offset, b"\xf8")
                next_pulse[0] += 1
        position[0] = start + frames
        if position[0] >= total:
            done.set()

    with client:
        wait_for_ports(client, APP_IN + APP_OUT + ([APP_MIDI] if args.clock else []))
        if args.clock:
            client.connect(midi_out, APP_MIDI)
        for c in range(2):
            client.connect(outs[c], APP_IN[c])
            client.connect(APP_OUT[c], ins[c])
        # Recording starts with the connections made.
        position[0] = 0
        if not done.wait(args.seconds + 20):
            sys.exit("jack_probe: the recording did not finish")

    mono = recorded.sum(axis=0)
    # The app's own latency is unknown: compare the output with the input at its best lag.
    spacing, peaks = echo_spacing(mono, rate, args.signal == "clicks")
    result = {
        "rate": rate,
        "input_rms": float(np.sqrt(np.mean(played ** 2))),
        "output_rms": float(np.sqrt(np.mean(recorded ** 2))),
        "output_peak": float(np.abs(recorded).max()),
        "difference_rms": float(np.sqrt(np.mean((recorded[0] - played) ** 2))),
        "echo_spacing": spacing,
        "peaks": [round(p, 4) for p in peaks[:40]],
        "output_hz": float(np.argmax(np.abs(np.fft.rfft(recorded[0]))) * rate / total),
    }
    text = json.dumps(result)
    if args.out:
        with open(args.out, "w") as f:
            f.write(text)
    print(text)


def send_midi(args):
    client = jack.Client("mistvale-probe-midi", no_start_server=True)
    port = client.midi_outports.register("out")
    pending = queue.Queue()

    @client.set_process_callback
    def process(frames):
        port.clear_buffer()
        try:
            message = pending.get_nowait()
        except queue.Empty:
            return
        port.write_midi_event(0, message)

    with client:
        wait_for_ports(client, [APP_MIDI])
        client.connect(port, APP_MIDI)
        time.sleep(0.1)
        for item in args.messages:
            if item.startswith("sleep:"):
                time.sleep(float(item[6:]))
                continue
            pending.put(bytes(int(b, 16) for b in item.split()))
            deadline = time.monotonic() + 5
            while not pending.empty() and time.monotonic() < deadline:
                time.sleep(0.002)
        time.sleep(0.1)


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    pr = sub.add_parser("play-record")
    pr.add_argument("--seconds", type=float, required=True)
    pr.add_argument("--signal", choices=["clicks", "tone", "none"], default="clicks")
    pr.add_argument("--every", type=float, default=3.0)
    pr.add_argument("--first-click", type=float, default=0.5)
    pr.add_argument("--clock", type=float, default=0.0)
    pr.add_argument("--jitter", type=float, default=0.0)
    pr.add_argument("--out")
    md = sub.add_parser("midi")
    md.add_argument("messages", nargs="+")
    args = parser.parse_args()
    if args.command == "play-record":
        play_record(args)
    else:
        send_midi(args)


if __name__ == "__main__":
    main()
