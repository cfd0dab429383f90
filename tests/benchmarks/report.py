#!/usr/bin/env python3
"""Runs the benchmarks and prints one table: figure, median, target (see figures.tsv)."""
import json
import re
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
UNITS = {"ns": 1e-6, "us": 1e-3, "µs": 1e-3, "ms": 1.0, "s": 1e3}  # in milliseconds


def read_rows():
    rows = []
    for line in (HERE / "figures.tsv").read_text(encoding="utf-8").splitlines():
        if line.strip() and not line.startswith("#"):
            ident, source, name, measure, figure, target = line.split("\t")
            rows.append(dict(id=ident, source=source, name=name, measure=measure, figure=figure, target=target))
    return rows


def run_google_benchmark(executable):
    """{run name: {"time": ms, counter: value, ...}}, the median where there are repetitions."""
    out = subprocess.run([str(executable), "--benchmark_format=json"], capture_output=True, text=True)
    if out.returncode != 0 or not out.stdout.strip():
        sys.stderr.write(f"{executable.name} failed:\n{out.stderr[-2000:]}\n")
        return {}
    try:
        report = json.loads(out.stdout)
    except json.JSONDecodeError:
        sys.stderr.write(f"{executable.name} printed no Google Benchmark report; name it in figures.tsv "
                         "as a tool: source\n")
        return {}
    results = {}
    for run in report.get("benchmarks", []):
        name = run.get("run_name", run["name"])
        is_median = run.get("aggregate_name") == "median"
        if run.get("run_type") == "aggregate" and not is_median:
            continue
        if run.get("error_occurred"):
            results[name] = {"error": run.get("error_message", "error")}
            continue
        if name in results and not is_median:
            continue  # a repetition: the median follows
        values = {k: v for k, v in run.items() if isinstance(v, (int, float)) and k not in
                  ("family_index", "per_family_instance_index", "repetitions", "repetition_index",
                   "threads", "iterations", "real_time", "cpu_time")}
        values["time"] = run["real_time"] * UNITS[run["time_unit"]]
        results[name] = values
    return results


def run_node(script):
    out = subprocess.run(["node", str(HERE / script)], capture_output=True, text=True)
    results = {}
    for match in re.finditer(r"^(\w+): median ([\d.]+) us", out.stdout, re.M):
        results[match.group(1)] = {"time": float(match.group(2)) * UNITS["us"]}
    return results


def run_tool(build, command):
    """A timed tool run ("tool:<executable> <arguments>"): its whole output, which the rows
    search with their measure, a regular expression whose one group is the figure."""
    executable, *arguments = command.split()
    out = subprocess.run([str(build / "tests" / "benchmarks" / executable), *arguments],
                         capture_output=True, text=True)
    if out.returncode != 0:
        sys.stderr.write(f"{executable} failed:\n{out.stderr[-2000:]}\n")
        return {}
    return {"output": out.stdout}


def tool_figure(output, pattern):
    match = re.search(pattern, output, re.M)
    return {} if not match else {"value": float(match.group(1))}


def run_openssl_speed():
    out = subprocess.run(["openssl", "speed", "-seconds", "3", "ecdhp256", "ecdsap256"],
                         capture_output=True, text=True).stdout
    # The seconds columns are rounded away; the rates are not.
    ecdh = re.search(r"256 bits ecdh \(nistp256\)\s+[\d.]+s\s+([\d.]+)", out)
    ecdsa = re.search(r"256 bits ecdsa \(nistp256\)\s+[\d.]+s\s+[\d.]+s\s+([\d.]+)", out)
    if not ecdh or not ecdsa:
        return {}
    seconds = 1 / float(ecdh.group(1)) + 1 / float(ecdsa.group(1))
    return {"ecdhp256+ecdsap256": {"time": seconds * 1e3}}


def show(value_ms, unit):
    return f"{value_ms / UNITS[unit]:.3g} {unit}"


def main():
    build = Path(sys.argv[1])
    only = set(sys.argv[2:])
    rows = read_rows()
    sources = sorted(p.name for p in (HERE).glob("*Benchmark.cpp"))
    tools = {r["source"] for r in rows if r["source"].startswith("tool:")}
    tool_executables = {t[len("tool:"):].split()[0] for t in tools}
    sources = [Path(s).stem for s in sources if Path(s).stem not in tool_executables]
    sources += sorted({r["source"] for r in rows if not r["source"].endswith("Benchmark")})
    if only:
        sources = [s for s in sources if s in only or s.startswith("tool:") and s[5:].split()[0] in only]
    results = {}
    for source in sources:
        print(f"running {source} ...", file=sys.stderr, flush=True)
        if source.startswith("node:"):
            results[source] = run_node(source[len("node:"):])
        elif source.startswith("tool:"):
            results[source] = run_tool(build, source[len("tool:"):])
        elif source == "openssl-speed":
            results[source] = run_openssl_speed()
        else:
            results[source] = run_google_benchmark(build / "tests" / "benchmarks" / source)

    table = []
    values = {}
    named = set()
    for row in rows:
        if row["source"] not in results:
            continue
        named.add((row["source"], row["name"]))
        runs = results[row["source"]]
        if row["source"].startswith("tool:"):
            found = tool_figure(runs.get("output", ""), row["measure"]) if runs else {"error": "failed"}
            value = found.get("value")
        else:
            # A run's name carries its arguments and settings after slashes ("reload/10/repeats:5").
            key = next((n for n in runs if n == row["name"] or n.startswith(row["name"] + "/")), row["name"])
            named.add((row["source"], key))
            found = runs.get(key, {})
            value = found.get(row["measure"])
        values[row["id"]] = value
        target = row["target"]
        unit = "ms"
        relative = re.match(r"<\s*([\d.]+)\s*x\s*(\S+)", target)
        absolute = re.match(r"<\s*([\d.]+)\s*(\S*)", target)
        if relative:
            base = values.get(relative.group(2))
            if base is None:
                base = next((results.get(r["source"], {}).get(r["name"], {}).get(r["measure"])
                             for r in rows if r["id"] == relative.group(2)), None)
            limit = float(relative.group(1)) * base if base is not None else None
            unit = "us" if (base or 1) < 1 else "ms"
            target_text = f"< {relative.group(1)}× {relative.group(2)}" + (f" = {show(limit, unit)}" if limit else "")
        elif absolute:
            limit = float(absolute.group(1))
            if absolute.group(2) in UNITS:
                unit = absolute.group(2)
                limit *= UNITS[unit]
            else:
                unit = None
            target_text = target
        else:
            limit, target_text = None, "—"
            unit = "us" if value is not None and value < 1 else "ms"
        if row["measure"] == "time" and unit is None:
            unit = "ms"
        if row["measure"] != "time" and not row["measure"].endswith("_ms"):
            unit = None
        if value is None:
            median = found.get("error", "not measured")
            verdict = "?"
        else:
            median = show(value, unit) if unit else f"{value:.3g}"
            verdict = "" if limit is None else ("ok" if value < limit else "MISSED")
        table.append((row["figure"], median, target_text, verdict))
    for source, runs in results.items():
        if source.startswith("tool:"):
            continue
        for name, found in runs.items():
            if (source, name) not in named:
                value = found.get("median_ms", found.get("time"))
                median = found.get("error") if value is None else show(value, "ms" if value >= 1 else "us")
                table.append((f"{source} {name}", median, "—", ""))

    widths = [max(len(str(r[i])) for r in table + [("figure", "median", "target", "")]) for i in range(4)]
    line = lambda r: "  ".join(str(c).ljust(w) for c, w in zip(r, widths)).rstrip()
    print(line(("figure", "median", "target", "")))
    print(line(tuple("-" * w for w in widths)))
    for r in table:
        print(line(r))


if __name__ == "__main__":
    main()
