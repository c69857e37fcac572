#!/bin/sh
# Runs a mesh worker command as ASMREP_WORKER_WRAPPER, except for the part
# named by MESH_FAIL_QUALIFIER, whose worker fails, and the one named by
# MESH_HANG_QUALIFIER, whose worker never ends.
qualifier=""
previous=""
for argument in "$@"; do
  [ "$previous" = "--qualification-name" ] && qualifier=$argument
  previous=$argument
done
if [ -n "$MESH_FAIL_QUALIFIER" ] && [ "$qualifier" = "$MESH_FAIL_QUALIFIER" ]; then
  echo "injected failure: the part's B-rep does not mesh" >&2
  exit 3
fi
if [ -n "$MESH_HANG_QUALIFIER" ] && [ "$qualifier" = "$MESH_HANG_QUALIFIER" ]; then
  exec sleep 600
fi
exec "$@"
