"""The STEP files under a folder, for the check scripts beside this one."""
import os


def step_files(folder):
    """Every .stp and .step file below `folder` (any case), sorted."""
    return sorted(os.path.join(d, f) for d, _, files in os.walk(folder) for f in files
                  if f.lower().endswith((".stp", ".step")))
