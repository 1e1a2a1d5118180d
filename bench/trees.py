#!/usr/bin/env python3
"""Input trees of the benchmarks in bench/.

    python3 bench/trees.py KIND ROOT N [ARG...]

ROOT is created where needed; N is the size of the input.
"""
import os
import sys

WATER = "3\nwater\nO 0.000 0.000 0.117\nH 0.000 0.757 -0.467\nH 0.000 -0.757 -0.467\n"


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


def geometry(root, n):
    """n geometry files and the one task file that -b copies."""
    os.makedirs(root, exist_ok=True)
    for i in range(n):
        write(f"{root}/mol{i:06d}.xyz", WATER)
    write(f"{root}/opt.kr", "$opt\n  %source\n    g16\n  %keywords\n    opt b3lyp/6-31g(d)\n")


def dirs(root, n):
    """n directories, 1000 to a parent, for the -r walk."""
    for i in range(n):
        os.makedirs(f"{root}/m{i // 1000}/t{i % 1000}", exist_ok=True)


def records(root, n, step="1"):
    """A kr.status in every step-th directory of dirs."""
    for i in range(0, n, int(step)):
        write(f"{root}/m{i // 1000}/t{i % 1000}/kr.status", "opt\nfreq\n")


def project(root, n, name, *blocks):
    """Project NAME.projkr with the given blocks and n molecules, each with
    an opt block directory holding one result file."""
    os.makedirs(root, exist_ok=True)
    write(f"{root}/{name}.projkr", "".join(f"${b}\n  %source\n    x\n" for b in blocks))
    for i in range(n):
        os.makedirs(f"{root}/m{i}/opt")
        os.symlink(f"../{name}.projkr", f"{root}/m{i}/m{i}.kr")
        write(f"{root}/m{i}/opt/r.out", f"energy {i} -76.4\n" * 64)


def blocks(root, n, dirs):
    """Project p.projkr of n blocks and `dirs` task directories; the -u
    answers that choose every block (operation 1, no comd)."""
    os.makedirs(root, exist_ok=True)
    write(f"{root}/p.projkr", "".join(f"$b{i}\n  %source\n    x\n" for i in range(n)))
    for m in range(int(dirs)):
        os.makedirs(f"{root}/m{m}")
        os.symlink("../p.projkr", f"{root}/m{m}/m{m}.kr")
    write(f"{root}/answers", " ".join(str(i + 1) for i in range(n)) + "\n1\nn\n")


def full_records(root, n, dirs):
    """The kr.status of each task directory of blocks, listing all n blocks."""
    text = "".join(f"b{i}\n" for i in range(n))
    for m in range(int(dirs)):
        write(f"{root}/m{m}/kr.status", text)


def library(root, n, per):
    """n templates, per to a category directory."""
    per = int(per)
    for i in range(n):
        d = f"{root}/c{i // per:05d}"
        if i % per == 0:
            os.makedirs(d)
        write(f"{d}/t{i:06d}.kr",
              f"$opt\n  %source\n    g16\n  %keywords\n    opt [func] [v{i % 7}]\n"
              "  %process\n    formchk [taskname].chk\n")


def variants(root, n):
    """n templates of 250 blocks each; same-named blocks differ in %keywords."""
    os.makedirs(root)
    for t in range(n):
        write(f"{root}/t{t}.kr",
              "".join(f"$b{b}\n  %source g16\n  %keywords k{t}\n  %process\n    run {b}\n"
                      for b in range(250)))


def keys(path, n):
    """Selector keys: space and down n times, then q."""
    write(path, " j" * n + "q")


def variables(root, n):
    """A task file with n placeholders and the variable template of them all."""
    os.makedirs(f"{root}/tpl")
    write(f"{root}/tpl/vars.yaml", 'name: "vars"\ndescription: "many"\nvariables:\n'
          + "".join(f"  v{i}: value{i}\n" for i in range(n)))
    write(f"{root}/task.orig", "$opt\n  %keywords\n" + "".join(f"    k [v{i}]\n" for i in range(n)))


def launcher(root, n):
    """A krx template with n undefined placeholders, their values and a geometry file."""
    write(f"{root}/t.krx",
          "define:\n  func: b3lyp\n$opt\n  %keywords\n" + "".join(f"    k [v{i}]\n" for i in range(n)))
    write(f"{root}/values", "".join(f"x{i}\n" for i in range(n)))
    write(f"{root}/mol.xyz", "1\n\nH 0 0 0\n")


KINDS = {f.__name__: f for f in (geometry, dirs, records, project, blocks, full_records, library,
                                 variants, keys, variables, launcher)}

if __name__ == "__main__":
    if len(sys.argv) < 4 or sys.argv[1] not in KINDS:
        sys.exit("usage: trees.py {%s} ROOT N [ARG...]" % ",".join(KINDS))
    KINDS[sys.argv[1]](sys.argv[2], int(sys.argv[3]), *sys.argv[4:])
