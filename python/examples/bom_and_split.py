"""Reads a shared assembly, prints its bill of materials with pandas, and
splits it into one file per part.

    python3 bom_and_split.py ASSEMBLY.stp OUTDIR [--search-path "DIR;DIR"]
"""

import argparse
import sys

import asmrep


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("assembly")
    parser.add_argument("outdir")
    parser.add_argument("--search-path", default=None)
    parser.add_argument("--jobs", type=int, default=None)
    args = parser.parse_args()

    try:
        assembly = asmrep.open(args.assembly, search_path=args.search_path)
    except asmrep.MissingReferences as missing:
        for item in missing.missing:
            print(f"missing: {item['stored']} (looked for {', '.join(item['looked_for'])})", file=sys.stderr)
        return 1
    except asmrep.ReadError as error:
        print(f"cannot read: {error}", file=sys.stderr)
        return 1

    totals = assembly.totals
    print(f"{assembly.path}: {totals['instances']} instances of {totals['unique_parts']} unique parts, "
          f"{totals['depth']} levels, unit {assembly.unit}")
    try:
        frame = assembly.bom_frame()
    except ImportError:
        for row in assembly.bom():
            print(f"{row['quantity']:>8}  {row['name']}")
    else:
        print(frame.sort_values("quantity", ascending=False)[["quantity", "name", "qualifier"]]
              .to_string(index=False))

    def progress(done: int, total: int) -> None:
        print(f"\rsplit: {done}/{total} parts", end="", file=sys.stderr, flush=True)

    try:
        manifest = assembly.split(args.outdir, jobs=args.jobs, progress=progress)
    except asmrep.SplitError as failed:
        print(file=sys.stderr)
        for part in (failed.manifest or {}).get("parts", []):
            if part["status"] != "written":
                print(f"{part['qualifier']}: {part['status']}: {part.get('error', '')}", file=sys.stderr)
        return 1
    print(file=sys.stderr)
    print(f"{manifest['assembly']} and {len(manifest['parts'])} part files in {args.outdir}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
