#!/usr/bin/env python3
"""An assembly whose components were moved into the folders of a search path.

make_tree.py N DIR [--folders F] [--duplicates K]

Writes DIR/top.stp with N externally referenced parts, each stored under a
folder that no longer exists (parts\\cNNNNN.stp), and puts each part's file
into one of F folders DIR/lib/dNN (part i into folder i mod F). Every K-th
part is put into the next folder as well, so that locate has duplicates to
report. Prints the search path that finds them all.
"""
import argparse
import os

HEADER = """ISO-10303-21;
HEADER;
FILE_DESCRIPTION(('locate benchmark'),'2;1');
FILE_NAME('{name}','2026-01-01T00:00:00',(''),(''),'','make_tree.py','');
FILE_SCHEMA(('AUTOMOTIVE_DESIGN {{ 1 0 10303 214 3 1 1 }}'));
ENDSEC;
DATA;
#1=APPLICATION_CONTEXT('automotive design');
#2=PRODUCT_CONTEXT('',#1,'mechanical');
#3=PRODUCT_DEFINITION_CONTEXT('part definition',#1,'design');
"""
FOOTER = "ENDSEC;\nEND-ISO-10303-21;\n"


def part_file(name):
    return (HEADER.format(name=name + ".stp") +
            f"#4=PRODUCT('{name}','{name}','',(#2));\n"
            "#5=PRODUCT_DEFINITION_FORMATION('','',#4);\n"
            "#6=PRODUCT_DEFINITION('design','',#5,#3);\n" + FOOTER)


def top_file(count):
    lines = [HEADER.format(name="top.stp"),
             "#4=PRODUCT('top','top','',(#2));\n",
             "#5=PRODUCT_DEFINITION_FORMATION('','',#4);\n",
             "#6=PRODUCT_DEFINITION('design','',#5,#3);\n"]
    entity = 7
    for i in range(count):
        name = f"c{i:05d}"
        product, formation, definition, kind, document, reference, usage = range(entity, entity + 7)
        entity += 7
        lines.append(f"#{product}=PRODUCT('{name}','{name}','',(#2));\n")
        lines.append(f"#{formation}=PRODUCT_DEFINITION_FORMATION('','',#{product});\n")
        lines.append(f"#{definition}=PRODUCT_DEFINITION('design','',#{formation},#3);\n")
        lines.append(f"#{kind}=DOCUMENT_TYPE('geometry');\n")
        lines.append(f"#{document}=DOCUMENT_FILE('parts\\\\{name}.stp','{name}','',#{kind},' ',' ');\n")
        lines.append(f"#{reference}=APPLIED_DOCUMENT_REFERENCE(#{document},'',(#{definition}));\n")
        lines.append(f"#{usage}=NEXT_ASSEMBLY_USAGE_OCCURRENCE('U{i}','{name}','',#6,#{definition},$);\n")
    lines.append(FOOTER)
    return "".join(lines)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("count", type=int)
    parser.add_argument("directory")
    parser.add_argument("--folders", type=int, default=20)
    parser.add_argument("--duplicates", type=int, default=50)
    args = parser.parse_args()
    folders = [os.path.join(args.directory, "lib", f"d{f:02d}") for f in range(args.folders)]
    for folder in folders:
        os.makedirs(folder, exist_ok=True)
    with open(os.path.join(args.directory, "top.stp"), "w") as out:
        out.write(top_file(args.count))
    for i in range(args.count):
        name = f"c{i:05d}"
        homes = [i % args.folders]
        if args.duplicates > 0 and i % args.duplicates == 0:
            homes.append((i + 1) % args.folders)
        for home in homes:
            with open(os.path.join(folders[home], name + ".stp"), "w") as out:
                out.write(part_file(name))
    print(";".join(folders))


if __name__ == "__main__":
    main()
