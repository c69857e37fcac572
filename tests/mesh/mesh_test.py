#!/usr/bin/env python3
"""Checks of asmrep mesh on real assemblies.

    mesh_test.py valid ASMREP VALIDATOR_DIR FILE WORK [--expect-status N] [--expect-meshes N]
    mesh_test.py faults ASMREP VALIDATOR_DIR FILE WORK
    mesh_test.py occt ASMREP VALIDATOR_DIR FILE WORK OCCT_GLTF
    mesh_test.py no-worker ASMREP FILE WORK
    mesh_test.py per-part ASMREP VALIDATOR_DIR FILE WORK [--edit FROM TO]
    mesh_test.py counts ASMREP FILE WORK
    mesh_test.py gltf-files ASMREP VALIDATOR_DIR FILE WORK
    mesh_test.py instancing ASMREP VALIDATOR_DIR FILE WORK
    mesh_test.py plan ASMREP VALIDATOR_DIR FILE WORK
    mesh_test.py split-colours ASMREP FILE WORK OCCT_GLTF
    mesh_test.py long-qualifier ASMREP VALIDATOR_DIR FILE WORK
    mesh_test.py processes ASMREP VALIDATOR_DIR FILE WORK
    mesh_test.py deflections ASMREP FILE WORK

valid: meshes FILE; the Khronos glTF validator reports no error on the GLB;
the node tree holds one node per instance of the expanded assembly (as
`asmrep info` counts them) under one root that turns Z-up into Y-up; there
is one glTF mesh per unique part that got triangles (with --expect-meshes,
that many), every instance of a part references that part's one mesh, and
every mesh is referenced. A rerun into OUT.gltf (the meshes of the first
run reused) writes the same scene as JSON with its buffer in OUT.bin: the
validator reports no error on it either, its JSON is the GLB's but for the
buffer's URI, and the .bin holds the GLB's binary chunk.

faults: one part's worker fails and another's hangs (tests/mesh/
fault_wrapper.sh as ASMREP_WORKER_WRAPPER, with --part-timeout 15, long enough for a real part on a loaded machine): the run
exits 1, standard error and the manifest name both parts, the GLB is valid
and holds the other parts; a rerun without the faults meshes only those two
and exits 0. Without a wrapper, with one job (small parts in lists of two or
more), a part whose mesh file cannot be put in place fails alone wherever
it stands in its list, told once; each part of the file in turn.

occt: meshes FILE with asmrep mesh and with Open CASCADE's own STEP to
glTF path (zemb_occt_gltf: STEPCAFControl_Reader, BRepMesh_IncrementalMesh
at the same absolute deflection, RWGltf_CafWriter) and compares the number
of placed part instances, the world bounding box of every instance (within
the deflection), the total surface area (within 1 %), and the area of
every colour (within 1 %, or 0.05 % of the whole for a colour of tiny
faces; faces of no colour as one), with one material of ours per distinct
colour.

processes: meshes FILE with --jobs 1 and --jobs 8: a part large enough
to be healed and meshed by several processes (LattePanda's largest) gets
the mesh one process gives it: box within the deflection, area within
0.1 %, its triangles facing the same way.

long-qualifier: copies of FILE whose part 'bolt' has a qualifier longer
than Open CASCADE reads in one token, and longer than a command-line
argument may be, are meshed, the part placed, and its mesh taken by a
rerun.

deflections: absolute deflections down to a fraction of a micrometre
are the ones each part is meshed at (the manifest's), and a relative one
gives parts of other sizes other deflections.

no-worker: an asmrep without asmrep-mesh beside it answers with one line.

per-part: meshes FILE into one file per unique part, as binary STL (the
default), OBJ and GLB: one file per part of the manifest, each named as
`asmrep split` names that part's file, each read back with the triangles
the manifest counts, and its bounding box that of the part's mesh in the
assembly's GLB (held against Open CASCADE's by the occt mode); the GLBs
pass the validator. With --edit, the same names check on a copy of FILE
(same file name) with FROM replaced by TO, e.g. a part named like the file.

counts: meshes FILE (into one GLB and per part) and reads each manifest
back with `info --mesh` and `report --mesh`: every part's triangles in the
bill of materials and the page's data are the manifest's, the totals its
summary's (info's JSON meeting its schema where python3-jsonschema is); a manifest of another source with one part taken out gives a
warning (info's standard error, a problem of the page) and no figure for
that part; a manifest that is not JSON is an error with nothing written,
and report refuses to write its page over the manifest.

gltf-files: the .gltf's buffer is named by a relative, percent-encoded URI
(a file name with spaces, '#', '%' and non-ASCII letters), which the
validator resolves beside it; a .bin that would replace the input is
refused with nothing written; a .bin that cannot be replaced (a folder of
that name) fails the run and leaves no .gltf at all rather than the old one
naming a .bin it no longer matches; the rerun writes both.

instancing: meshes FILE, then reruns it with --gpu-instancing: the
validator passes, EXT_mesh_gpu_instancing is used and required, every
instanced node holds at least four instances, the world box of every
placed instance is one of the plain file's (within 1e-6 m, each matched
once), and the file is smaller; report --glb refuses it (its view places a
part instance per node) and writes no page.

plan: --plan JOBS.txt writes the worker commands and nothing else (no
glTF file, no manifest), says how many it planned; after the commands ran
in a shell, a rerun meshes nothing itself and writes the same GLB as a run
without a plan. A plan with every part meshed plans none; one part's mesh
removed, it plans that one. --plan naming OUT or the input is refused with
nothing written over. A qualifier holding a line break (in a copy of the
car) is planned through a file and its mesh taken by the rerun.

split-colours: splits FILE and has Open CASCADE's own path (zemb_occt_gltf)
make a GLB of the source and of the split's assembly file, which reads the
part files: every colour covers the same area in both (within 0.1 %), so
the part files keep each face's styling as the outside reader sees it.

Exit status 0 on success, 1 on a failed check, 77 (ctest's "skipped") when
the data or the validator is missing.
"""
import json
import os
import shutil
import struct
import subprocess
import sys
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
COARSE = ["--linear-deflection", "0.01", "--angular-deflection", "45"]


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def read_glb(path):
    with open(path, "rb") as f:
        data = f.read()
    magic, version, length = struct.unpack_from("<4sII", data, 0)
    if magic != b"glTF" or version != 2 or length != len(data):
        fail(f"{path}: not a GLB file of its own length")
    json_length, json_type = struct.unpack_from("<II", data, 12)
    if json_type != 0x4E4F534A:
        fail(f"{path}: the first chunk is not JSON")
    return json.loads(data[20:20 + json_length])


def validate(validator_dir, path):
    result = subprocess.run(["node", os.path.join(HERE, "validate_gltf.js"), validator_dir, path],
                            capture_output=True, text=True)
    lines = [json.loads(line) for line in result.stdout.splitlines() if line.startswith("{")]
    if result.returncode == 2 or not lines:
        fail(f"the validator did not run: {result.stderr.strip()}")
    report = lines[0]
    if report["errors"] != 0:
        fail(f"{path}: the glTF validator reports {report['errors']} errors: {report['messages']}")
    return report


def mesh(asmrep, source, output, extra=(), env=None):
    command = [asmrep, "mesh", source, output] + COARSE + list(extra)
    return subprocess.run(command, capture_output=True, text=True, env=env)


def manifest_of(output):
    with open(os.path.splitext(output)[0] + ".mesh.json") as f:
        return json.load(f)


def info_totals(asmrep, source):
    result = subprocess.run([asmrep, "info", "--json", source], capture_output=True, text=True)
    return json.loads(result.stdout)["totals"]


def check_tree(gltf, manifest, totals, source):
    nodes = gltf.get("nodes", [])
    meshes = gltf.get("meshes", [])
    root = nodes[gltf["scenes"][0]["nodes"][0]]
    if gltf["scenes"][0]["nodes"] != [0] or root.get("matrix") != [1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1]:
        fail(f"{source}: the scene's one root does not turn Z-up into Y-up")
    if len(nodes) != totals["instances"] + 1:
        fail(f"{source}: {len(nodes)} nodes for {totals['instances']} instances and the root")
    with_triangles = [p for p in manifest["parts"] if p.get("triangles", 0) > 0]
    if len(meshes) != len(with_triangles):
        fail(f"{source}: {len(meshes)} glTF meshes for {len(with_triangles)} parts with triangles")
    mesh_of = {}
    used = set()
    for node in nodes:
        if "mesh" not in node:
            continue
        qualifier = node["extras"]["qualifier"]
        if mesh_of.setdefault(qualifier, node["mesh"]) != node["mesh"]:
            fail(f"{source}: instances of part '{qualifier}' reference different meshes")
        used.add(node["mesh"])
    if used != set(range(len(meshes))):
        fail(f"{source}: meshes {sorted(set(range(len(meshes))) - used)} are referenced by no node")
    if len(mesh_of) != len(with_triangles):
        fail(f"{source}: {len(mesh_of)} parts placed with a mesh, {len(with_triangles)} meshed")


def run_valid(asmrep, validator_dir, source, work, expect_status, expect_meshes=None):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    output = os.path.join(work, "out.glb")
    result = mesh(asmrep, source, output)
    if result.returncode != expect_status:
        fail(f"{source}: exit status {result.returncode}, expected {expect_status}: {result.stderr}")
    validate(validator_dir, output)
    manifest = manifest_of(output)
    gltf = read_glb(output)
    totals = info_totals(asmrep, source)
    check_tree(gltf, manifest, totals, source)
    if expect_meshes is not None and len(gltf.get("meshes", [])) != expect_meshes:
        fail(f"{source}: {len(gltf.get('meshes', []))} glTF meshes, expected {expect_meshes}")
    check_gltf_like_glb(asmrep, validator_dir, source, output, expect_status)
    print(f"{source}: valid; {len(gltf.get('nodes', []))} nodes, {len(gltf.get('meshes', []))} meshes, "
          f"{manifest['summary']['triangles']} triangles, {os.path.getsize(output)} bytes")


def check_gltf_like_glb(asmrep, validator_dir, source, glb, expect_status):
    """OUT.gltf beside OUT.glb (the same stem: the meshes are reused) holds
    the GLB's scene, its buffer the GLB's binary chunk."""
    gltf_path = os.path.splitext(glb)[0] + ".gltf"
    result = mesh(asmrep, source, gltf_path)
    if result.returncode != expect_status:
        fail(f"{source}: into .gltf: exit status {result.returncode}, expected {expect_status}: {result.stderr}")
    validate(validator_dir, gltf_path)
    from_glb, glb_binary = read_glb_all(glb)
    from_gltf, gltf_binary = read_glb_all(gltf_path)
    buffers = (from_glb.pop("buffers", None), from_gltf.pop("buffers", None))
    if from_glb != from_gltf:
        fail(f"{source}: the .gltf's JSON is not the GLB's")
    if (buffers[0] is None) != (buffers[1] is None):
        fail(f"{source}: one of the GLB and the .gltf has a buffer, the other none")
    if buffers[1] is not None:
        name = os.path.basename(os.path.splitext(glb)[0] + ".bin")
        if buffers[1] != [{"byteLength": buffers[0][0]["byteLength"], "uri": urllib.parse.quote(name)}]:
            fail(f"{source}: the .gltf's buffer is {buffers[1]}, the GLB's {buffers[0]}")
        if gltf_binary != glb_binary[:buffers[0][0]["byteLength"]] or len(gltf_binary) != buffers[1][0]["byteLength"]:
            fail(f"{source}: the .bin is not the GLB's binary chunk")


def run_gltf_files(asmrep, validator_dir, source, work):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    odd = os.path.join(work, "a car #1 100% Ünter.gltf")
    result = mesh(asmrep, source, odd)
    if result.returncode != 0:
        fail(f"{source}: into {odd}: {result.stderr}")
    validate(validator_dir, odd)
    with open(odd) as f:
        uri = json.load(f)["buffers"][0]["uri"]
    if uri != "a%20car%20%231%20100%25%20%C3%9Cnter.bin":
        fail(f"the buffer's URI is {uri!r}, not the .bin's name percent-encoded")

    # The .bin over the input: refused, the input as it was.
    copy = os.path.join(work, "input.bin")
    shutil.copy(source, copy)
    before = open(copy, "rb").read()
    result = mesh(asmrep, copy, os.path.join(work, "input.gltf"))
    if result.returncode != 1 or "refusing to write over a file the mesh run reads" not in result.stderr or \
            open(copy, "rb").read() != before or os.path.exists(os.path.join(work, "input.gltf")):
        fail(f"a .bin over the input: status {result.returncode}, {result.stderr!r}")

    # A .bin that cannot be replaced: no .gltf is left naming the old one.
    out = os.path.join(work, "car.gltf")
    if mesh(asmrep, source, out).returncode != 0:
        fail(f"{source}: into {out}")
    os.remove(os.path.join(work, "car.bin"))
    os.makedirs(os.path.join(work, "car.bin", "held"))
    result = mesh(asmrep, source, out)
    if result.returncode != 1 or os.path.exists(out) or len(result.stderr.splitlines()) != 1:
        fail(f"a .bin that cannot be replaced: status {result.returncode}, .gltf left: {os.path.exists(out)}, "
             f"{result.stderr!r}")
    shutil.rmtree(os.path.join(work, "car.bin"))
    result = mesh(asmrep, source, out)
    if result.returncode != 0:
        fail(f"the rerun: {result.stderr}")
    validate(validator_dir, out)
    with open(out) as f:
        if json.load(f)["buffers"][0]["byteLength"] != os.path.getsize(os.path.join(work, "car.bin")):
            fail("the rerun's .gltf and .bin do not match")
    if sorted(os.listdir(work)) != sorted(["a car #1 100% Ünter.bin", "a car #1 100% Ünter.gltf",
                                           "a car #1 100% Ünter.mesh.json", "a car #1 100% Ünter.meshes",
                                           "car.bin", "car.gltf", "car.mesh.json", "car.meshes", "input.bin"]):
        fail(f"files left behind: {sorted(os.listdir(work))}")
    print(f"{source}: the buffer's URI escaped, a .bin over the input refused, a .bin that cannot be replaced "
          "leaves no .gltf, the rerun writes both")


def run_instancing(asmrep, validator_dir, source, work):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    output = os.path.join(work, "out.glb")
    plain = os.path.join(work, "plain.glb")
    if mesh(asmrep, source, output).returncode != 0:
        fail(f"{source}: asmrep mesh failed")
    shutil.copy(output, plain)
    result = mesh(asmrep, source, output, ["--gpu-instancing"])
    if result.returncode != 0:
        fail(f"{source}: asmrep mesh --gpu-instancing failed: {result.stderr}")
    validate(validator_dir, output)
    gltf = read_glb(output)
    instanced = [n for n in gltf["nodes"] if "EXT_mesh_gpu_instancing" in n.get("extensions", {})]
    if not instanced:
        fail(f"{source}: no node is instanced")
    if gltf.get("extensionsUsed") != ["EXT_mesh_gpu_instancing"] or \
            gltf.get("extensionsRequired") != ["EXT_mesh_gpu_instancing"]:
        fail(f"{source}: the extension is not used and required: {gltf.get('extensionsUsed')}, "
             f"{gltf.get('extensionsRequired')}")
    for node in instanced:
        count = gltf["accessors"][node["extensions"]["EXT_mesh_gpu_instancing"]["attributes"]["TRANSLATION"]]["count"]
        if count < 4 or len(node["extras"]["instances"]) != count:
            fail(f"{source}: node {node['name']!r} holds {count} instances, named {node['extras']['instances']}")
    plain_boxes, plain_area = placed_instances(plain)
    boxes, area = placed_instances(output)
    if len(boxes) != len(plain_boxes):
        fail(f"{source}: {len(boxes)} placed instances with --gpu-instancing, {len(plain_boxes)} without")
    # Matched once each, by sorting: a box's corners move by float error only.
    key = lambda box: tuple(round(v, 4) for v in box)  # noqa: E731
    unmatched = sorted(plain_boxes, key=key)
    for box in sorted(boxes, key=key):
        match = next((i for i, other in enumerate(unmatched[:64])
                      if all(abs(box[k] - other[k]) <= 1e-6 for k in range(6))), None)
        if match is None:
            match = next((i for i, other in enumerate(unmatched)
                          if all(abs(box[k] - other[k]) <= 1e-6 for k in range(6))), None)
        if match is None:
            fail(f"{source}: an instance's world box {box} is none of the plain file's")
        unmatched.pop(match)
    if abs(area - plain_area) > 1e-9 * plain_area:
        fail(f"{source}: the instances' area {area} m2, the plain file's {plain_area} m2")
    if os.path.getsize(output) >= os.path.getsize(plain):
        fail(f"{source}: with --gpu-instancing {os.path.getsize(output)} bytes, without {os.path.getsize(plain)}")
    # The report's 3D view places a part instance per node: it refuses an
    # instanced GLB rather than draw it wrong.
    page = os.path.join(work, "page.html")
    report = subprocess.run([asmrep, "report", source, "-o", page, "--glb", output], capture_output=True, text=True)
    if report.returncode == 0 or os.path.exists(page) or "--gpu-instancing" not in report.stderr:
        fail(f"report --glb of an instanced GLB: status {report.returncode}, {report.stderr!r}")
    held = sum(len(n["extras"]["instances"]) for n in instanced)
    print(f"{source}: {len(instanced)} instanced nodes holding {held} instances; {len(boxes)} placed instances "
          f"with the plain file's world boxes; {os.path.getsize(output)} bytes against {os.path.getsize(plain)}")


def run_plan(asmrep, validator_dir, source, work):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    direct = os.path.join(work, "direct", "out.glb")
    os.makedirs(os.path.dirname(direct))
    if mesh(asmrep, source, direct).returncode != 0:
        fail(f"{source}: asmrep mesh failed")
    count = len(manifest_of(direct)["parts"])
    folder = os.path.join(work, "planned")
    os.makedirs(folder)
    output = os.path.join(folder, "out.glb")
    jobs = os.path.join(work, "jobs.txt")
    result = mesh(asmrep, source, output, ["--plan", jobs])
    if result.returncode != 0 or f"{count} parts, {count} planned, 0 meshed by an earlier run" not in result.stdout:
        fail(f"--plan: status {result.returncode}, {result.stdout!r}, {result.stderr!r}")
    if os.listdir(folder) != ["out.meshes"] or os.listdir(os.path.join(folder, "out.meshes")) != ["parts.idx"]:
        fail(f"--plan wrote more than its plan and the index its commands read: {os.listdir(folder)}")
    with open(jobs) as f:
        lines = f.read().splitlines()
    if len(lines) != count:
        fail(f"the plan has {len(lines)} commands for {count} parts")
    ran = subprocess.run(["sh", jobs], capture_output=True, text=True)
    if ran.returncode != 0:
        fail(f"the plan's commands failed: {ran.stderr}")
    result = mesh(asmrep, source, output)
    if result.returncode != 0 or f"{count} of them meshed by an earlier run" not in result.stdout:
        fail(f"the rerun after the plan: {result.stdout!r} {result.stderr!r}")
    validate(validator_dir, output)
    if read_glb_all(output) != read_glb_all(direct):
        fail("the GLB of the planned meshes is not that of a run without a plan")
    if os.path.exists(os.path.join(folder, "out.meshes", "parts.idx")):
        fail("the plan's index outlived the run that meshed every part")

    # Nothing left to mesh, then one part's mesh gone.
    result = mesh(asmrep, source, output, ["--plan", jobs])
    if result.returncode != 0 or f"0 planned, {count} meshed by an earlier run" not in result.stdout or \
            os.path.getsize(jobs) != 0:
        fail(f"--plan with every part meshed: {result.stdout!r}")
    first = manifest_of(output)["parts"][0]["file"]
    os.remove(os.path.join(folder, "out.meshes", first))
    result = mesh(asmrep, source, output, ["--plan", jobs])
    with open(jobs) as f:
        lines = f.read().splitlines()
    if result.returncode != 0 or f"1 planned, {count - 1} meshed by an earlier run" not in result.stdout or \
            len(lines) != 1 or first not in lines[0]:
        fail(f"--plan with one part's mesh gone: {result.stdout!r}, {lines}")

    # A plan over what the run writes or reads.
    before = open(output, "rb").read()
    for plan_file, says in ((output, "--plan names a file the mesh run writes itself"),
                            (source, "refusing to write over a file the mesh run reads")):
        kept = open(plan_file, "rb").read()
        result = mesh(asmrep, source, output, ["--plan", plan_file])
        if result.returncode != 1 or says not in result.stderr or open(plan_file, "rb").read() != kept:
            fail(f"--plan {plan_file}: status {result.returncode}, {result.stderr!r}")
    if open(output, "rb").read() != before:
        fail("a refused plan changed the GLB")
    # A qualifier that holds a line break goes to its command in a file,
    # and the worker's mesh is known as that part's.
    car = os.path.join(HERE, "..", "..", "examples", "car", "car.stp")
    broken = os.path.join(work, "broken", "car.stp")
    os.makedirs(os.path.dirname(broken))
    with open(car, encoding="latin-1") as f:
        text = f.read()
    with open(broken, "w", encoding="latin-1") as f:
        f.write(text.replace("PRODUCT('bolt',", "PRODUCT('line\\X\\0Abolt',"))
    broken_out = os.path.join(work, "broken", "car.glb")
    result = mesh(asmrep, broken, broken_out, ["--plan", jobs])
    with open(jobs) as f:
        lines = f.read().splitlines()
    if result.returncode != 0 or len(lines) != 6 or sum("--qualification-name-file" in line for line in lines) != 1:
        fail(f"--plan with a line break in a qualifier: {result.stdout!r} {result.stderr!r}, {len(lines)} lines")
    ran = subprocess.run(["sh", jobs], capture_output=True, text=True)
    result = mesh(asmrep, broken, broken_out)
    if ran.returncode != 0 or result.returncode != 0 or "6 of them meshed by an earlier run" not in result.stdout:
        fail(f"the rerun after a plan with a line break in a qualifier: {ran.stderr!r} {result.stdout!r}")
    if "line\nbolt" not in {p["qualifier"] for p in manifest_of(broken_out)["parts"]}:
        fail("the part whose qualifier holds a line break is not in the manifest")

    print(f"{source}: --plan planned {count} parts and wrote nothing else; the rerun after them wrote the GLB of a "
          "run without a plan; plans of what is left, and refusals, as they should be")


def run_faults(asmrep, validator_dir, source, work):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    clean = os.path.join(work, "clean.glb")
    if mesh(asmrep, source, clean).returncode != 0:
        fail(f"{source}: the run without faults failed")
    parts = [p["qualifier"] for p in manifest_of(clean)["parts"]]
    if len(parts) < 3:
        fail(f"{source}: needs three parts or more, has {len(parts)}")
    broken, hanging = parts[0], parts[1]
    env = dict(os.environ, ASMREP_WORKER_WRAPPER=os.path.join(HERE, "fault_wrapper.sh"),
               MESH_FAIL_QUALIFIER=broken, MESH_HANG_QUALIFIER=hanging)
    output = os.path.join(work, "faults.glb")
    started = time.monotonic()
    result = mesh(asmrep, source, output, ["--part-timeout", "15", "--jobs", "2"], env)
    if time.monotonic() - started > 120:
        fail("the hanging part held the run past its timeout")
    if result.returncode != 1:
        fail(f"exit status {result.returncode} with a failing and a hanging part, expected 1")
    for qualifier, status in ((broken, "failed"), (hanging, "timed out")):
        if f"part '{qualifier}' {status}" not in result.stderr:
            fail(f"standard error does not name part '{qualifier}' as {status}: {result.stderr}")
    statuses = {p["qualifier"]: p["status"] for p in manifest_of(output)["parts"]}
    expected = {q: "meshed" for q in parts}
    expected.update({broken: "failed", hanging: "timed out"})
    if statuses != expected:
        fail(f"manifest statuses {statuses}, expected {expected}")
    if "injected failure" not in next(p for p in manifest_of(output)["parts"] if p["qualifier"] == broken)["error"]:
        fail("the manifest does not carry the failing worker's message")
    validate(validator_dir, output)
    gltf = read_glb(output)
    placed = {n["extras"]["qualifier"] for n in gltf["nodes"] if "mesh" in n}
    if placed != set(parts) - {broken, hanging}:
        fail(f"the GLB's meshed parts {sorted(placed)} are not all the others")
    rerun = mesh(asmrep, source, output)
    if rerun.returncode != 0:
        fail(f"the rerun failed: {rerun.stderr}")
    if f"{len(parts) - 2} of them meshed by an earlier run" not in rerun.stdout:
        fail(f"the rerun did not mesh only the two missing parts: {rerun.stdout}")
    validate(validator_dir, output)
    if len(read_glb(output).get("meshes", [])) != len(parts):
        fail("the rerun's GLB lacks a part")

    # Without a wrapper the small parts share workers, a list each: a part
    # whose mesh file cannot be put in place (a folder of that name) fails
    # alone wherever it stands in its list, told once, in its own words.
    # One job makes lists of two parts or more.
    files = {p["qualifier"]: p["file"] for p in manifest_of(clean)["parts"]}
    for blocked in parts:
        output = os.path.join(work, "blocked.glb")
        shutil.rmtree(os.path.join(work, "blocked.meshes"), ignore_errors=True)
        folder = os.path.join(work, "blocked.meshes", os.path.basename(files[blocked]))
        os.makedirs(folder)
        open(os.path.join(folder, "keep"), "w").close()
        result = mesh(asmrep, source, output, ["--jobs", "1"])
        statuses = {p["qualifier"]: p["status"] for p in manifest_of(output)["parts"]}
        expected = {q: "failed" if q == blocked else "meshed" for q in parts}
        if result.returncode != 1 or statuses != expected:
            fail(f"part '{blocked}' blocked: exit status {result.returncode}, statuses {statuses}")
        if result.stderr.count(f"part '{blocked}' failed") != 1 or "cannot rename into place" not in result.stderr:
            fail(f"part '{blocked}' blocked: standard error {result.stderr!r}")
        placed = {n["extras"]["qualifier"] for n in read_glb(output)["nodes"] if "mesh" in n}
        if placed != set(parts) - {blocked}:
            fail(f"part '{blocked}' blocked: the GLB's meshed parts {sorted(placed)}")
        left = sorted(os.listdir(os.path.join(work, "blocked.meshes")))
        if left != sorted(os.path.basename(f) for f in files.values()):
            fail(f"part '{blocked}' blocked: the meshes' folder holds {left}")
    print(f"{source}: a failing and a hanging part cost only themselves; the rerun meshed those two; a part that "
          "fails in a list of parts costs only itself")


def read_glb_all(path):
    """The JSON and the binary chunk (of a .gltf file, its .bin)."""
    if path.endswith(".gltf"):
        with open(path) as f:
            gltf = json.load(f)
        binary = b""
        if gltf.get("buffers"):
            with open(os.path.join(os.path.dirname(path), urllib.parse.unquote(gltf["buffers"][0]["uri"])), "rb") as f:
                binary = f.read()
        return gltf, binary
    with open(path, "rb") as f:
        data = f.read()
    json_length = struct.unpack_from("<I", data, 12)[0]
    gltf = json.loads(data[20:20 + json_length])
    at = 20 + json_length
    binary = b""
    if at + 8 <= len(data):
        bin_length = struct.unpack_from("<I", data, at)[0]
        binary = data[at + 8:at + 8 + bin_length]
    return gltf, binary


def accessor_values(gltf, binary, index):
    accessor = gltf["accessors"][index]
    view = gltf["bufferViews"][accessor["bufferView"]]
    width = {"SCALAR": 1, "VEC3": 3, "VEC4": 4}[accessor["type"]]
    code = {5126: "f", 5125: "I", 5123: "H", 5121: "B"}[accessor["componentType"]]
    size = struct.calcsize(code)
    stride = view.get("byteStride", size * width)
    start = view.get("byteOffset", 0) + accessor.get("byteOffset", 0)
    values = []
    for i in range(accessor["count"]):
        values.append(struct.unpack_from("<" + code * width, binary, start + i * stride))
    return values


def multiply(a, b):
    """Column-major 4x4 product a * b."""
    return [sum(a[4 * k + r] * b[4 * c + k] for k in range(4)) for c in range(4) for r in range(4)]


def local_matrix(node):
    if "matrix" in node:
        return node["matrix"]
    x, y, z, w = node.get("rotation", [0, 0, 0, 1])
    sx, sy, sz = node.get("scale", [1, 1, 1])
    tx, ty, tz = node.get("translation", [0, 0, 0])
    rotation = [1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w),
                2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w),
                2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y)]
    return [rotation[0] * sx, rotation[1] * sx, rotation[2] * sx, 0,
            rotation[3] * sy, rotation[4] * sy, rotation[5] * sy, 0,
            rotation[6] * sz, rotation[7] * sz, rotation[8] * sz, 0, tx, ty, tz, 1]


def instance_matrices(gltf, binary, node):
    """The transforms EXT_mesh_gpu_instancing gives the node's mesh, each
    after the node's own; one identity without it."""
    extension = node.get("extensions", {}).get("EXT_mesh_gpu_instancing")
    if extension is None:
        return [[1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]]
    attributes = extension["attributes"]
    values = {name: accessor_values(gltf, binary, index) for name, index in attributes.items()}
    count = len(next(iter(values.values())))
    return [local_matrix({"translation": list(values["TRANSLATION"][i]) if "TRANSLATION" in values else [0, 0, 0],
                          "rotation": list(values["ROTATION"][i]) if "ROTATION" in values else [0, 0, 0, 1],
                          "scale": list(values["SCALE"][i]) if "SCALE" in values else [1, 1, 1]})
            for i in range(count)]


def glb_mesh_figures(gltf, binary, mesh):
    """A glTF mesh's points over all its primitives, its area and its signed
    volume (positive when the triangles face outwards)."""
    points = []
    area = volume = 0.0
    for primitive in mesh["primitives"]:
        positions = accessor_values(gltf, binary, primitive["attributes"]["POSITION"])
        indices = [v[0] for v in accessor_values(gltf, binary, primitive["indices"])]
        points.extend(positions)
        for t in range(0, len(indices) - 2, 3):
            a, b, c = (positions[i] for i in indices[t:t + 3])
            u = [b[k] - a[k] for k in range(3)]
            v = [c[k] - a[k] for k in range(3)]
            cross = (u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0])
            area += 0.5 * sum(x * x for x in cross) ** 0.5
            volume += (a[0] * (b[1] * c[2] - b[2] * c[1]) + a[1] * (b[2] * c[0] - b[0] * c[2]) +
                       a[2] * (b[0] * c[1] - b[1] * c[0])) / 6
    return points, area, volume


def placed_instances(path):
    """(world box, area) of every node with a mesh (of every instance of an
    instanced node), and the total area."""
    gltf, binary = read_glb_all(path)
    meshes = [glb_mesh_figures(gltf, binary, mesh)[:2] for mesh in gltf.get("meshes", [])]
    instances = []
    total = 0.0
    stack = [(n, [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]) for n in gltf["scenes"][0]["nodes"]]
    while stack:
        index, parent = stack.pop()
        node = gltf["nodes"][index]
        world = multiply(parent, local_matrix(node))
        for placed in (multiply(world, m) for m in instance_matrices(gltf, binary, node)) if "mesh" in node else ():
            points, area = meshes[node["mesh"]]
            moved = [[placed[k] * p[0] + placed[4 + k] * p[1] + placed[8 + k] * p[2] + placed[12 + k] for k in range(3)]
                     for p in points]
            box = [min(p[k] for p in moved) for k in range(3)] + [max(p[k] for p in moved) for k in range(3)]
            instances.append(box)
            total += area
        stack.extend((child, world) for child in node.get("children", []))
    return instances, total


def colour_of(gltf, primitive):
    """The colour a primitive shows, linear RGBA rounded, or "default" for
    one without a material or with our material for faces of no colour."""
    if "material" not in primitive:
        return "default"
    material = gltf["materials"][primitive["material"]]
    if material.get("name") == "default" and gltf["asset"].get("generator") == "asmrep mesh":
        return "default"
    factor = material.get("pbrMetallicRoughness", {}).get("baseColorFactor", [1, 1, 1, 1])
    return tuple(round(value, 4) for value in factor)


def colour_areas(path):
    """The surface area of every colour over all placed instances, and the
    colours each material shows."""
    gltf, binary = read_glb_all(path)
    per_mesh = []
    for mesh in gltf.get("meshes", []):
        areas = {}
        for primitive in mesh["primitives"]:
            positions = accessor_values(gltf, binary, primitive["attributes"]["POSITION"])
            indices = [v[0] for v in accessor_values(gltf, binary, primitive["indices"])]
            area = 0.0
            for t in range(0, len(indices) - 2, 3):
                a, b, c = (positions[i] for i in indices[t:t + 3])
                u = [b[k] - a[k] for k in range(3)]
                v = [c[k] - a[k] for k in range(3)]
                cross = (u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0])
                area += 0.5 * sum(x * x for x in cross) ** 0.5
            colour = colour_of(gltf, primitive)
            areas[colour] = areas.get(colour, 0.0) + area
        per_mesh.append(areas)
    total = {}
    stack = list(gltf["scenes"][0]["nodes"])
    while stack:
        node = gltf["nodes"][stack.pop()]
        for colour, area in (per_mesh[node["mesh"]].items() if "mesh" in node else ()):
            total[colour] = total.get(colour, 0.0) + area
        stack.extend(node.get("children", []))
    materials = [colour_of(gltf, {"material": m}) for m in range(len(gltf.get("materials", [])))]
    return total, materials


def check_colours(source, ours, theirs):
    """Every colour covers the same area in our GLB as in Open CASCADE's
    (within 1 %, see below for small ones), and we hold one material per
    distinct colour."""
    our_areas, our_materials = colour_areas(ours)
    their_areas, _ = colour_areas(theirs)
    if len(our_materials) != len(set(our_materials)) or set(our_materials) != set(our_areas):
        fail(f"{source}: materials {our_materials} are not one per colour shown {sorted(our_areas, key=str)}")
    if set(our_areas) != set(their_areas):
        fail(f"{source}: colours {sorted(our_areas, key=str)}, Open CASCADE's {sorted(their_areas, key=str)}")
    # A colour of a few small faces differs by more than 1 % where the two
    # meshers split a tiny face differently at the coarse deflection: it is
    # held to 0.05 % of the whole surface instead, far less than any face
    # shown in another colour would make.
    whole = sum(their_areas.values())
    for colour, area in their_areas.items():
        if abs(our_areas[colour] - area) > max(0.01 * area, 0.0005 * whole) + 1e-12:
            fail(f"{source}: colour {colour} covers {our_areas[colour]} m2, in Open CASCADE's GLB {area} m2")
    return len(our_materials)


def part_meshes(path):
    """Per qualifier: the mesh's box in the part's coordinates, its area and
    its signed volume (positive when the triangles face outwards)."""
    gltf, binary = read_glb_all(path)
    mesh_of = {n["extras"]["qualifier"]: n["mesh"] for n in gltf["nodes"] if "mesh" in n}
    figures = {}
    for qualifier, index in mesh_of.items():
        points, area, volume = glb_mesh_figures(gltf, binary, gltf["meshes"][index])
        figures[qualifier] = (box_of(points), area, volume)
    return figures


def run_processes(asmrep, validator_dir, source, work):
    """A large part's faces healed and meshed by several processes give the
    mesh one process gives: each part's box within the deflection, its area
    within 0.1 %, its triangles facing the same way, and every colour's
    area within 0.1 %."""
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    deflection_mm = 0.1
    runs = {}
    colours = {}
    for jobs in (1, 8):
        output = os.path.join(work, f"jobs{jobs}.glb")
        result = subprocess.run([asmrep, "mesh", source, output, "--jobs", str(jobs), "--linear-deflection",
                                 f"{deflection_mm}mm"], capture_output=True, text=True)
        if result.returncode != 0:
            fail(f"{source}: --jobs {jobs} failed: {result.stderr[:500]}")
        validate(validator_dir, output)
        runs[jobs] = part_meshes(output)
        colours[jobs] = colour_areas(output)[0]
    one, several = runs[1], runs[8]
    if set(one) != set(several):
        fail(f"{source}: parts meshed by one process {sorted(one)}, by several {sorted(several)}")
    tolerance = deflection_mm / 1000 + 1e-6
    for qualifier, (box, area, volume) in one.items():
        other_box, other_area, other_volume = several[qualifier]
        if any(abs(box[k] - other_box[k]) > tolerance for k in range(6)):
            fail(f"{source}: part '{qualifier}': box {other_box} from several processes, {box} from one")
        if abs(area - other_area) > 0.001 * area:
            fail(f"{source}: part '{qualifier}': area {other_area} m2 from several processes, {area} from one")
        if abs(volume) > 1e-12 and volume * other_volume <= 0:
            fail(f"{source}: part '{qualifier}': its triangles face the other way from several processes")
    if set(colours[1]) != set(colours[8]) or any(abs(colours[8][c] - a) > 0.001 * a for c, a in colours[1].items()):
        fail(f"{source}: colours' areas {colours[8]} from several processes, {colours[1]} from one")
    print(f"{source}: {len(one)} parts, one process and several agree on every part's box, area and facing, "
          f"and on {len(colours[1])} colours' areas")


def run_occt(asmrep, validator_dir, source, work, occt_gltf):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    deflection_mm = 1.0
    ours = os.path.join(work, "ours.glb")
    theirs = os.path.join(work, "occt.glb")
    result = subprocess.run([asmrep, "mesh", source, ours, "--linear-deflection", f"{deflection_mm}mm",
                             "--angular-deflection", "28.64788975654116"], capture_output=True, text=True)
    if result.returncode != 0:
        fail(f"{source}: asmrep mesh failed: {result.stderr}")
    result = subprocess.run([occt_gltf, source, theirs, "--deflection", str(deflection_mm), "--angular", "0.5"],
                            capture_output=True, text=True)
    if result.returncode != 0:
        fail(f"{source}: Open CASCADE's path failed: {result.stderr}")
    our_boxes, our_area = placed_instances(ours)
    their_boxes, their_area = placed_instances(theirs)
    if len(our_boxes) != len(their_boxes):
        fail(f"{source}: {len(our_boxes)} placed part instances, Open CASCADE {len(their_boxes)}")
    tolerance = deflection_mm / 1000 + 1e-6
    unmatched = list(their_boxes)
    for box in our_boxes:
        match = next((i for i, other in enumerate(unmatched)
                      if all(abs(box[k] - other[k]) <= tolerance for k in range(6))), None)
        if match is None:
            fail(f"{source}: an instance's world box {box} is none of Open CASCADE's (within {tolerance} m)")
        unmatched.pop(match)
    if abs(our_area - their_area) > 0.01 * their_area:
        fail(f"{source}: surface area {our_area} m2, Open CASCADE {their_area} m2")
    colours = check_colours(source, ours, theirs)
    print(f"{source}: {len(our_boxes)} instances, every world box within {tolerance} m of Open CASCADE's; "
          f"area {our_area:.6g} m2 against {their_area:.6g} m2, {colours} colours each alike; "
          f"GLB {os.path.getsize(ours)} bytes against "
          f"{os.path.getsize(theirs)}")


def read_stl(path):
    """The triangles' corners of a binary STL file."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 84 or data[:5] == b"solid":
        fail(f"{path}: not a binary STL file")
    count = struct.unpack_from("<I", data, 80)[0]
    if len(data) != 84 + 50 * count:
        fail(f"{path}: {len(data)} bytes for {count} triangles")
    points = []
    for t in range(count):
        values = struct.unpack_from("<12f", data, 84 + 50 * t)
        normal = values[:3]
        if abs(sum(n * n for n in normal) - 1) > 1e-3 and any(normal):
            fail(f"{path}: triangle {t} has a normal of length {sum(n * n for n in normal) ** 0.5}")
        points.extend([values[3:6], values[6:9], values[9:12]])
    return count, points


def read_obj(path):
    vertices = []
    count = 0
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("v "):
                vertices.append(tuple(float(x) for x in line.split()[1:4]))
            elif line.startswith("f "):
                count += 1
                for corner in line.split()[1:]:
                    index = int(corner.split("/")[0])
                    if not 1 <= index <= len(vertices):
                        fail(f"{path}: a face refers to vertex {index} of {len(vertices)}")
    return count, vertices


def box_of(points, scale=1.0):
    if not points:
        return None
    return [min(p[k] for p in points) * scale for k in range(3)] + [max(p[k] for p in points) * scale for k in range(3)]


def split_names(asmrep, source, work):
    """Each part's file name, without its extension, as asmrep split writes it."""
    out = os.path.join(work, "split")
    result = subprocess.run([asmrep, "split", source, out], capture_output=True, text=True)
    if result.returncode != 0:
        fail(f"{source}: asmrep split failed: {result.stderr}")
    manifest_file = os.path.join(out, os.path.splitext(os.path.basename(source))[0] + ".manifest.json")
    with open(manifest_file) as f:
        return {p["qualifier"]: os.path.splitext(p["file"])[0] for p in json.load(f)["parts"]}


def per_part(asmrep, source, out, extra=()):
    result = mesh(asmrep, source, out, ["--per-part"] + list(extra))
    if result.returncode != 0:
        fail(f"{source}: asmrep mesh --per-part {' '.join(extra)} failed: {result.stderr}")
    with open(os.path.join(out, os.path.splitext(os.path.basename(source))[0] + ".mesh.json")) as f:
        return json.load(f)


def check_names(asmrep, source, work, manifest, extension):
    expected = split_names(asmrep, source, work)
    got = {p["qualifier"]: os.path.splitext(p["output"])[0] for p in manifest["parts"]}
    if got != expected:
        fail(f"{source}: per-part file names {got}, asmrep split names {expected}")
    if any(not p["output"].endswith(extension) for p in manifest["parts"]):
        fail(f"{source}: a per-part file without {extension}")


def run_per_part(asmrep, validator_dir, source, work, edit):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    whole = os.path.join(work, "whole.glb")
    if mesh(asmrep, source, whole).returncode != 0:
        fail(f"{source}: asmrep mesh failed")
    gltf, binary = read_glb_all(whole)
    mesh_of = {n["extras"]["qualifier"]: n["mesh"] for n in gltf["nodes"] if "mesh" in n}
    expected_box = {}
    for qualifier, index in mesh_of.items():
        points = []
        for primitive in gltf["meshes"][index]["primitives"]:
            points.extend(accessor_values(gltf, binary, primitive["attributes"]["POSITION"]))
        expected_box[qualifier] = box_of(points)
    for form, extra, extension in (("stl", [], ".stl"), ("obj", ["--format", "obj"], ".obj"),
                                   ("glb", ["--format", "glb"], ".glb")):
        out = os.path.join(work, form)
        manifest = per_part(asmrep, source, out, extra)
        if manifest.get("format") != form:
            fail(f"{source}: the manifest's format is {manifest.get('format')}, expected {form}")
        parts = manifest["parts"]
        if len(parts) != len(manifest_of(whole)["parts"]) or any(p["status"] != "meshed" for p in parts):
            fail(f"{source}: {form}: not every unique part meshed: {[(p['qualifier'], p['status']) for p in parts]}")
        files = sorted(f for f in os.listdir(out) if f.endswith(extension))
        if files != sorted(p["output"] for p in parts):
            fail(f"{source}: {form}: files {files}, the manifest lists {sorted(p['output'] for p in parts)}")
        if form == "stl":
            check_names(asmrep, source, os.path.join(work, "names"), manifest, extension)
        for part in parts:
            path = os.path.join(out, part["output"])
            if form == "stl":
                count, points = read_stl(path)
                box = box_of(points, 0.001)
            elif form == "obj":
                count, points = read_obj(path)
                box = box_of(points, 0.001)
            else:
                validate(validator_dir, path)
                part_gltf, part_binary = read_glb_all(path)
                count, points = 0, []
                for part_mesh in part_gltf.get("meshes", []):
                    for primitive in part_mesh["primitives"]:
                        points.extend(accessor_values(part_gltf, part_binary, primitive["attributes"]["POSITION"]))
                        count += part_gltf["accessors"][primitive["indices"]]["count"] // 3
                box = box_of(points)
            if count != part["triangles"]:
                fail(f"{path}: {count} triangles, the manifest says {part['triangles']}")
            want = expected_box.get(part["qualifier"])
            if (box is None) != (want is None) or (
                    box is not None and any(abs(box[k] - want[k]) > 1e-6 + 1e-6 * abs(want[k]) for k in range(6))):
                fail(f"{path}: bounding box {box} m, the part's mesh in the assembly's GLB {want} m")
    if edit:
        edited = os.path.join(work, "edited", os.path.basename(source))
        os.makedirs(os.path.dirname(edited))
        with open(source, encoding="latin-1") as f:
            text = f.read()
        if text.count(edit[0]) != 1:
            fail(f"{source}: --edit: {edit[0]!r} is not there once")
        with open(edited, "w", encoding="latin-1") as f:
            f.write(text.replace(edit[0], edit[1]))
        manifest = per_part(asmrep, edited, os.path.join(work, "edited-out"))
        check_names(asmrep, edited, os.path.join(work, "edited-names"), manifest, ".stl")
    print(f"{source}: {len(parts)} parts, one STL, OBJ and GLB file each, named as split names them, "
          f"every box that of the part's mesh")


def run_no_worker(asmrep, source, work):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    alone = os.path.join(work, "asmrep")
    shutil.copy(asmrep, alone)
    result = subprocess.run([alone, "mesh", source, os.path.join(work, "out.glb")], capture_output=True, text=True)
    lines = result.stderr.splitlines()
    if result.returncode != 1 or len(lines) != 1 or "asmrep-mesh" not in lines[0]:
        fail(f"without its worker: status {result.returncode}, standard error {result.stderr!r}")
    if os.path.exists(os.path.join(work, "out.glb")):
        fail("without its worker, a GLB was written")
    print(f"without its worker: {lines[0]}")


def run_long_qualifier(asmrep, validator_dir, source, work):
    """A part whose qualifier is longer than Open CASCADE's STEP scanner
    reads in one token (16 KiB) and than one argument of a command line
    may be (128 KiB on Linux; the workers take over 64 KiB in a file)."""
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    with open(source, "rb") as f:
        text = f.read()
    for length in (16381, 65537, 200000):
        qualifier = "b" * length
        copy = os.path.join(work, f"long{length}", os.path.basename(source))
        os.makedirs(os.path.dirname(copy))
        edited = text.replace(b"PRODUCT('bolt',", f"PRODUCT('{qualifier}',".encode())
        if edited == text:
            fail(f"{source}: no part 'bolt' to give a long qualifier")
        with open(copy, "wb") as f:
            f.write(edited)
        output = os.path.join(os.path.dirname(copy), "out.glb")
        result = mesh(asmrep, copy, output)
        if result.returncode != 0:
            fail(f"a {length}-byte qualifier: status {result.returncode}: {result.stderr[:500]}")
        validate(validator_dir, output)
        part = next((p for p in manifest_of(output)["parts"] if p["qualifier"] == qualifier), None)
        if part is None or part["status"] != "meshed" or not part.get("triangles"):
            fail(f"a {length}-byte qualifier: the manifest has {part and part['status']} for it")
        placed = [n for n in read_glb(output)["nodes"] if n.get("extras", {}).get("qualifier") == qualifier]
        if not placed or any("mesh" not in n for n in placed):
            fail(f"a {length}-byte qualifier: its instances do not reference its mesh")
        rerun = mesh(asmrep, copy, output)
        if rerun.returncode != 0 or "of them meshed by an earlier run" not in rerun.stdout:
            fail(f"a {length}-byte qualifier: the rerun did not take its mesh: {rerun.stdout} {rerun.stderr[:300]}")
        leftovers = [n for n in os.listdir(os.path.dirname(copy)) if n.startswith(".")]
        if leftovers:
            fail(f"a {length}-byte qualifier: the run left {leftovers}")
    print("qualifiers of 16,381, 65,537 and 200,000 bytes: meshed, placed and taken by the rerun")


def run_deflections(asmrep, source, work):
    """Absolute deflections as the workers use them, down to a fraction of
    a micrometre, and a relative one."""
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    cases = [("0.05mm", 5e-5), ("0.00123mm", 1.23e-6), ("0.0004mm", 4e-7)]
    for text, metres in cases:
        output = os.path.join(work, text.replace(".", "_") + ".glb")
        result = subprocess.run([asmrep, "mesh", source, output, "--linear-deflection", text, "--angular-deflection",
                                 "45"], capture_output=True, text=True)
        if result.returncode != 0:
            fail(f"--linear-deflection {text}: status {result.returncode}: {result.stderr[:500]}")
        used = {p["qualifier"]: p["linear_deflection_m"] for p in manifest_of(output)["parts"]}
        wrong = {q: d for q, d in used.items() if abs(d - metres) > metres * 1e-9}
        if wrong:
            fail(f"--linear-deflection {text}: parts meshed at {wrong} m, not {metres} m")
    relative = os.path.join(work, "relative.glb")
    if mesh(asmrep, source, relative).returncode != 0:
        fail("a relative deflection failed")
    sizes = {p["linear_deflection_m"] for p in manifest_of(relative)["parts"]}
    if len(sizes) < 2:
        fail(f"a relative deflection gave every part the same deflection: {sizes}")
    print(f"deflections {', '.join(t for t, _ in cases)} reach the workers as given; relative ones differ by part")


def run(command):
    return subprocess.run(command, capture_output=True, text=True)


def page_data(path):
    with open(path, encoding="utf-8") as f:
        page = f.read()
    start = page.index('<script type="application/json" id="report-data">')
    start = page.index(">", start) + 1
    return json.loads(page[start:page.index("</script>", start)])


def check_info_schema(shown):
    try:
        import jsonschema
    except ImportError:
        return  # zemb_asmrep_info_schema says it is missing
    with open(os.path.join(HERE, "..", "..", "docs", "asmrep-info.schema.json")) as f:
        schema = json.load(f)
    errors = [e.message for e in jsonschema.Draft202012Validator(schema).iter_errors(shown)]
    if errors:
        fail(f"info --json --mesh does not meet docs/asmrep-info.schema.json: {errors[:3]}")


def mesh_figures(asmrep, source, manifest_path, work):
    """The triangles per qualifier and their total as info --json, info's
    text and report's page give them, and what each said on stderr."""
    info = run([asmrep, "info", "--json", source, "--mesh", manifest_path])
    if info.returncode != 0:
        fail(f"info --mesh {manifest_path}: status {info.returncode}: {info.stderr}")
    shown = json.loads(info.stdout)
    check_info_schema(shown)
    figures = {"info": ({e["qualifier"]: e.get("triangles") for e in shown["bom"]},
                        shown["totals"].get("triangles"))}
    text = run([asmrep, "info", "--no-tree", source, "--mesh", manifest_path])
    if text.returncode != 0 or text.stderr != info.stderr:
        fail(f"info --mesh {manifest_path} as text: status {text.returncode}: {text.stderr}")
    lines = text.stdout.splitlines()
    header = lines.index("Bill of materials")
    if lines[header + 1].split()[:2] != ["quantity", "triangles"]:
        fail(f"info's text has no triangles column: {lines[header + 1]!r}")
    rows = {}
    for line in lines[header + 2:]:
        if not line.strip():
            break
        # quantity, the triangles (blank when none), the name, the qualifier
        rows[line.split()[-1]] = int(line[12:22]) if line[12:22].strip() else None
    total = lines[-1].rsplit(", ", 1)[-1]
    if not total.endswith(" triangles meshed"):
        fail(f"info's totals line has no triangles: {lines[-1]!r}")
    figures["text"] = (rows, int(total.split()[0]))
    page = os.path.join(work, "page.html")
    report = run([asmrep, "report", source, "-o", page, "--mesh", manifest_path])
    if report.returncode != 0:
        fail(f"report --mesh {manifest_path}: status {report.returncode}: {report.stderr}")
    data = page_data(page)
    figures["report"] = ({d["qualifier"]: d.get("triangles") for d in data["definitions"] if d["kind"] == "part"},
                         data["totals"].get("triangles"))
    return figures, info.stderr, report.stderr, data["problems"]


def check_counts(asmrep, source, manifest_path, work):
    with open(manifest_path) as f:
        manifest = json.load(f)
    expected = {p["qualifier"]: p["triangles"] for p in manifest["parts"] if p["status"] == "meshed"}
    if not expected or sum(expected.values()) != manifest["summary"]["triangles"]:
        fail(f"{manifest_path}: no meshed parts, or their triangles are not the summary's")
    figures, info_err, report_err, problems = mesh_figures(asmrep, source, manifest_path, work)
    for where, (parts, total) in figures.items():
        if parts != expected:
            fail(f"{where} --mesh {manifest_path}: triangles per part {parts}, the manifest's {expected}")
        if total != manifest["summary"]["triangles"]:
            fail(f"{where} --mesh {manifest_path}: {total} triangles in all, the manifest's summary "
                 f"{manifest['summary']['triangles']}")
    if info_err or report_err or any(p["kind"] == "mesh-source" for p in problems):
        fail(f"a manifest of this very file gives a warning: {info_err!r} {report_err!r}")
    print(f"{manifest_path}: {len(expected)} parts, {sum(expected.values())} triangles, alike in info, "
          "its text and the report")
    return manifest, expected


def run_counts(asmrep, source, work):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    glb = os.path.join(work, "car.glb")
    result = mesh(asmrep, source, glb)
    if result.returncode != 0:
        fail(f"{source}: asmrep mesh failed: {result.stderr}")
    manifest, expected = check_counts(asmrep, source, os.path.splitext(glb)[0] + ".mesh.json", work)
    per_part(asmrep, source, os.path.join(work, "parts"))
    base = os.path.splitext(os.path.basename(source))[0]
    check_counts(asmrep, source, os.path.join(work, "parts", base + ".mesh.json"), work)

    # Another source's manifest, one part left out: a warning, that part
    # without a figure, the others with theirs.
    gone = manifest["parts"][0]["qualifier"]
    other = dict(manifest, source=os.path.join(work, "elsewhere.stp"),
                 parts=[p for p in manifest["parts"] if p["qualifier"] != gone])
    other_path = os.path.join(work, "other.mesh.json")
    with open(other_path, "w") as f:
        json.dump(other, f)
    figures, info_err, report_err, problems = mesh_figures(asmrep, source, other_path, work)
    left = dict(expected)
    left[gone] = None
    for where, (parts, total) in figures.items():
        if parts != left or total != sum(v for v in left.values() if v is not None):
            fail(f"{where} --mesh with {gone} left out: {parts}, {total} in all")
    for where, stderr in (("info", info_err), ("report", report_err)):
        if len(stderr.splitlines()) != 1 or "warning" not in stderr or "elsewhere.stp" not in stderr:
            fail(f"{where} with another source's manifest: standard error {stderr!r}")
    if [p["severity"] for p in problems if p["kind"] == "mesh-source"] != ["warning"]:
        fail(f"the page has no mesh-source warning: {problems}")

    # What is not a manifest is an error, and nothing is written.
    broken = os.path.join(work, "broken.mesh.json")
    with open(broken, "w") as f:
        f.write('{"source": "car.stp", "parts": [')
    info = run([asmrep, "info", "--json", source, "--mesh", broken])
    if info.returncode != 1 or info.stdout or len(info.stderr.splitlines()) != 1:
        fail(f"info with a broken manifest: status {info.returncode}, {info.stdout!r}, {info.stderr!r}")
    page = os.path.join(work, "broken.html")
    report = run([asmrep, "report", source, "-o", page, "--mesh", broken])
    if report.returncode != 1 or os.path.exists(page) or len(report.stderr.splitlines()) != 1:
        fail(f"report with a broken manifest: status {report.returncode}, {report.stderr!r}")
    before = open(other_path, "rb").read()
    report = run([asmrep, "report", source, "-o", other_path, "--mesh", other_path])
    if report.returncode != 1 or open(other_path, "rb").read() != before:
        fail(f"report wrote its page over the manifest it reads: status {report.returncode}")
    print("another source's manifest, a broken one and a page over the manifest: as they should be")


def run_split_colours(asmrep, source, work, occt_gltf):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    out = os.path.join(os.path.abspath(work), "split")
    result = run([asmrep, "split", source, out])
    if result.returncode != 0:
        fail(f"{source}: asmrep split failed: {result.stderr}")
    glbs = []
    for name, step in (("source", os.path.abspath(source)), ("split", os.path.join(out, os.path.basename(source)))):
        glb = os.path.join(work, name + ".glb")
        result = run([occt_gltf, step, glb, "--deflection", "1"])
        if result.returncode != 0:
            fail(f"{step}: Open CASCADE's path failed: {result.stderr}")
        glbs.append(colour_areas(glb)[0])
    source_areas, split_areas = glbs
    if set(source_areas) != set(split_areas):
        fail(f"{source}: the split shows colours {sorted(split_areas, key=str)}, the source "
             f"{sorted(source_areas, key=str)}")
    for colour, area in source_areas.items():
        if abs(split_areas[colour] - area) > 0.001 * area + 1e-12:
            fail(f"{source}: colour {colour} covers {split_areas[colour]} m2 in the split, {area} m2 in the source")
    print(f"{source}: the split's {len(split_areas)} colours cover what they cover in the source")


def main():
    mode = sys.argv[1]
    if mode == "split-colours":
        if not os.path.exists(sys.argv[3]):
            print(f"skipped: {sys.argv[3]} is not there")
            sys.exit(77)
        run_split_colours(*sys.argv[2:6])
        return
    if mode == "no-worker":
        run_no_worker(*sys.argv[2:5])
        return
    if mode == "counts":
        run_counts(*sys.argv[2:5])
        return
    if mode == "deflections":
        run_deflections(*sys.argv[2:5])
        return
    asmrep, validator_dir, source, work = sys.argv[2:6]
    if not os.path.exists(source):
        print(f"skipped: {source} is not there")
        sys.exit(77)
    if not os.path.isdir(os.path.join(validator_dir, "gltf-validator")) or shutil.which("node") is None:
        print(f"skipped: the glTF validator is not installed in {validator_dir} "
              "(npm install --prefix build/npm gltf-validator, as .ci/run does)")
        sys.exit(77)
    if mode == "valid":
        options = dict(zip(sys.argv[6::2], sys.argv[7::2]))
        meshes = options.get("--expect-meshes")
        run_valid(asmrep, validator_dir, source, work, int(options.get("--expect-status", 0)),
                  None if meshes is None else int(meshes))
    elif mode == "occt":
        run_occt(asmrep, validator_dir, source, work, sys.argv[6])
    elif mode == "per-part":
        edit = sys.argv[7:9] if len(sys.argv) > 8 and sys.argv[6] == "--edit" else None
        run_per_part(asmrep, validator_dir, source, work, edit)
    elif mode == "faults":
        run_faults(asmrep, validator_dir, source, work)
    elif mode == "gltf-files":
        run_gltf_files(asmrep, validator_dir, source, work)
    elif mode == "instancing":
        run_instancing(asmrep, validator_dir, source, work)
    elif mode == "plan":
        run_plan(asmrep, validator_dir, source, work)
    elif mode == "processes":
        run_processes(asmrep, validator_dir, source, work)
    elif mode == "long-qualifier":
        run_long_qualifier(asmrep, validator_dir, source, work)
    else:
        fail(f"unknown mode {mode}")


if __name__ == "__main__":
    main()
