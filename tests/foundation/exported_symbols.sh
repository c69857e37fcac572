#!/bin/sh
# Checks what the plug-in shows to the framework on ELF platforms: the
# factory function unmangled, the exported data, and nothing else than the
# exported classes, the public free functions of include/ and instantiations
# of the public container templates.
#
# usage: exported_symbols.sh <libZEMBAssemblyRep.so> <include dir> [nm]
set -u

library=$1
include_dir=$2
nm=${3:-nm}
status=0

if [ ! -f "$library" ]; then
    echo "FAIL: no library at $library"
    exit 1
fi

# "<type letter> <name>" per defined dynamic symbol, raw and demangled.
raw=$("$nm" -D --defined-only "$library" | awk 'NF >= 3 { print $2, $3 }')
# AddressSanitizer marks each exported global with an "__odr_asan." twin:
# it belongs to the global it names.
demangled=$("$nm" -DC --defined-only "$library" | awk 'NF >= 3 { t = $2; $1 = ""; $2 = ""; sub(/^  /, ""); print t, $0 }' |
    sed 's/^\([A-Za-z]\) __odr_asan\./\1 /' | c++filt)

require() {
    # $1: what it is, $2: type letters allowed, $3: exact (demangled) name
    if printf '%s\n' "$4" | awk -v types="$2" -v name="$3" '
        index(types, $1) > 0 { $1 = ""; sub(/^ /, ""); if ($0 == name) found = 1 }
        END { exit found ? 0 : 1 }'; then
        echo "ok: $1 $3"
    else
        echo "FAIL: $1 $3 is not exported (missing, hidden or of the wrong kind)"
        status=1
    fi
}

require "factory function (unmangled)" "T" ZEMBCreateDefaultAssemblyPartDefinitionImporter "$raw"
for member in ZEMBAssemblyTypeComponentInstance ZEMBAssemblyTypeComponentDefinition \
    ZEMBAssemblyTypeComponentDefinitionPath ZEMBAssemblyTypePartEntityWithComponentDefinitionPath \
    ZEMBAssemblyTypePartEntity; do
    require "entity type name" "DRBGVu" "ZEMBAssemblyExporter::$member" "$demangled"
done
for member in ZEMB_FORCE_EXACT_STORAGE_NAME ZEMB_GET_EXACT_STORAGE_NAME; do
    require "storage-name text" "DRBGVu" "ZEMBDefaultAssemblyExporter::$member" "$demangled"
done

# Free functions that carry the export macro in the public headers.
free_functions=$(for header in "$include_dir"/*.h; do
    tr '\n' ' ' <"$header" | grep -oE 'ZEMB_ASSEMBLYREP_API[^;{}()]*\(' |
        grep -oE '[A-Za-z_][A-Za-z0-9_]*[[:space:]]*\($' | tr -d '( '
done | grep -v '^__' | sort -u | tr '\n' '|' | sed 's/|$//')

classes='ZEMBAssemblyExporter|ZEMBAssemblyFeatureExporter|ZEMBAssemblyImporter|ZEMBDefaultAssemblyExporter|ZEMBDefaultAssemblyImporter|ZEMBDefaultAssemblyPartDefinitionImporter|ZEMBAssemblyCompPathFinder'
containers='ZEMBHashMap|ZEMBHashSet|ZEMBDynamicArray'

offenders=$(printf '%s\n' "$demangled" | awk -v classes="$classes" -v containers="$containers" \
    -v functions="$free_functions" '
    NF == 0 { next }
    {
        kind = $1
        $1 = ""
        sub(/^ /, "")
        name = $0
        # Compiler-made companions of a symbol belong to what they accompany.
        sub(/^(vtable for|typeinfo for|typeinfo name for|VTT for|construction vtable for|non-virtual thunk to|virtual thunk to|covariant return thunk to|guard variable for) /, "", name)
        weak = (kind == "W" || kind == "V" || kind == "u")
        if (name ~ ("^(" classes ")(::|$)")) next
        if (functions != "" && (name ~ ("^(" functions ")$") || name ~ ("^([^(]* )?(" functions ")\\("))) next
        # Template instantiations are emitted weak in every user; those of the
        # public containers and of the standard library are not ours to hide.
        if (weak && name ~ ("^([^(]* )?(" containers ")<")) next
        if (weak && name ~ /^([^(]* )?(std|__gnu_cxx)::/) next
        print kind, $0
    }')

if [ -n "$offenders" ]; then
    echo "FAIL: symbols exported that belong to no exported class or public function:"
    printf '%s\n' "$offenders" | sed 's/^/    /'
    status=1
else
    echo "ok: no internal helper is exported"
fi
exit $status
