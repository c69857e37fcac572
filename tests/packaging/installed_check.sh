#!/usr/bin/env bash
# What a user of an installed asmrep meets beyond the tool: `man asmrep` and
# `man asmrep-COMMAND` through man, and the bash completion loaded by
# Debian's bash-completion as it finds it for the command, both checked
# against the tool's own --help.
#
#   installed_check.sh PREFIX
#
# PREFIX holds bin/asmrep, share/man/man1 and share/bash-completion. Exit 0
# when it passed, 1 when it failed, 77 (with the reason) when man or
# bash-completion is not installed here.
set -u

if [ $# -ne 1 ]; then
    echo "usage: installed_check.sh PREFIX" >&2
    exit 2
fi
prefix=$(cd "$1" && pwd)
asmrep=$prefix/bin/asmrep
bash_completion=/usr/share/bash-completion/bash_completion
for tool in man lexgrog; do
    if ! command -v $tool >/dev/null; then
        echo "skipped: $tool is not installed (Debian: man-db)"
        exit 77
    fi
done
if [ ! -r $bash_completion ]; then
    echo "skipped: $bash_completion is missing (Debian: bash-completion)"
    exit 77
fi

failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

export LC_ALL=C.UTF-8 MANPATH=$prefix/share/man MANWIDTH=2000
unset MANPAGER PAGER MANOPT

# The commands --help lists, with their one-line descriptions.
commands=$("$asmrep" --help | sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z-]*\) .*/\1/p')
if [ -z "$commands" ]; then
    fail "asmrep --help lists no command"
fi
# The option names a command's --help lists ("-h", "--help", "--plan", ...).
help_options() {
    "$asmrep" $1 --help | sed -n 's/^  \(-[^ ]*\).*/\1/p' | tr ',' '\n' | sort -u
}

# ---- manual pages

pages=$(cd "$MANPATH/man1" && ls | sed 's/\.1\(\.gz\)\?$//' | sort)
expected=$( (echo asmrep; for c in $commands; do echo "asmrep-$c"; done) | sort)
[ "$pages" = "$expected" ] || fail "man1 holds [$(echo $pages)], not a page for asmrep and each command: [$(echo $expected)]"

# As a user finds them: man-db looks beside each bin folder of PATH.
found=$(env -u MANPATH PATH="$prefix/bin:/usr/bin:/bin" man -w asmrep-split 2>&1)
[ "$found" = "$MANPATH/man1/asmrep-split.1.gz" ] || [ "$found" = "$MANPATH/man1/asmrep-split.1" ] ||
    fail "man asmrep-split with $prefix/bin on PATH: $found"

for command in "" $commands; do
    page=asmrep${command:+-$command}
    found=$(man -w "$page" 2>&1)
    case $found in
    "$MANPATH"/man1/"$page".1*) ;;
    *) fail "man -w $page: $found"; continue ;;
    esac
    # groff's warnings: a line taken for a request, an unknown escape.
    warnings=$(man --warnings -P cat "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man $page warns: $warnings"
    text=$(man --nh --nj -P cat "$page" 2>/dev/null)
    # whatis reads the NAME line.
    summary=$(lexgrog "$found" | sed -n 's/^[^:]*: "\(.*\)"$/\1/p')
    if [ -n "$command" ]; then
        description=$("$asmrep" --help | sed -n "s/^  $command  *//p")
        [ "$summary" = "$page - $description" ] || fail "whatis $page: '$summary', not '$page - $description'"
        usage=$("$asmrep" "$command" --help | sed -n 's/^usage: //p')
        grep -qF -- "$usage" <<<"$text" || fail "man $page: no synopsis '$usage'"
        for option in $(help_options "$command"); do
            grep -qE -- "(^|[ ,])$option( |,|$)" <<<"$text" || fail "man $page: option $option of --help missing"
        done
        grep -qF "exit status" <<<"$("$asmrep" "$command" --help)" && ! grep -q "^EXIT STATUS" <<<"$text" &&
            fail "man $page: no EXIT STATUS"
    else
        grep -q "^asmrep - " <<<"$summary" || fail "whatis asmrep: '$summary'"
        for c in $commands; do
            grep -qE "^ +$c " <<<"$text" || fail "man asmrep: command $c not listed"
            grep -qF "asmrep-$c(1)" <<<"$text" || fail "man asmrep: no asmrep-$c(1) under SEE ALSO"
        done
    fi
done

# ---- bash completion

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
files=$work/files
mkdir -p "$files/parts"
touch "$files/car.stp" "$files/cab.stp" "$files/plan.txt"

# Each case: the line up to the cursor, then what the completion must offer
# (sorted, space-separated; "" for nothing).
cases=(
    "asmrep sp|split"
    "asmrep |$(echo $commands | tr ' ' '\n' | sort | tr '\n' ' ' | sed 's/ $//')"
    "asmrep --ver|--version"
    "asmrep split --jo|--jobs"
    "asmrep split --mode root-|root-only root-then-relative"
    "asmrep bom --format m|markdown"
    "asmrep info --format d|dot"
    "asmrep bom --format=j|json"
    "asmrep split c|cab.stp car.stp"
    "asmrep split car.stp |parts"
    "asmrep split --jobs 4 c|cab.stp car.stp"
    "asmrep split --jobs=4 car.stp p|parts"
    "asmrep split --jobs |"
    "asmrep split --plan p|parts plan.txt"
    "asmrep locate --root p|parts"
    "asmrep diff car.stp c|cab.stp car.stp"
    "asmrep info car.stp c|cab.stp car.stp"
    "asmrep bom car.stp --json cab.stp p|parts plan.txt"
    "asmrep locate --files-from p|parts plan.txt"
    "asmrep merge car.stp p|parts plan.txt"
    "asmrep help sp|split"
    "asmrep generate-d|"
    "asmrep split car.stp parts e|"
)
for command in $commands; do
    cases+=("asmrep $command --|$(help_options "$command" | grep -- '^--' | tr '\n' ' ' | sed 's/ $//')")
done

script=$work/complete.sh
cat >"$script" <<'EOF'
source /usr/share/bash-completion/bash_completion
__load_completion asmrep || { echo "bash-completion found no completion for asmrep"; exit 1; }
function=$(complete -p asmrep | sed -n 's/.* -F \([^ ]*\) .*/\1/p')
# The line split into words as readline does: at blanks, and "=" a word of
# its own.
while IFS='|' read -r line expected; do
    read -ra COMP_WORDS <<<"${line//=/ = }"
    [[ $line == *' ' ]] && COMP_WORDS+=('')
    COMP_LINE=$line COMP_POINT=${#line} COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) COMPREPLY=()
    cur=${COMP_WORDS[COMP_CWORD]}
    [[ $line == *= ]] && cur=''
    "$function" asmrep "$cur" "${COMP_WORDS[COMP_CWORD - 1]}"
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort | tr '\n' ' ' | sed 's/ $//')
    [[ $got == "$expected" ]] || echo "FAILED: '$line<TAB>' offers [$got], not [$expected]"
done
EOF
result=$(cd "$files" && printf '%s\n' "${cases[@]}" |
    env -i HOME="$work" PATH="$prefix/bin:/usr/bin:/bin" XDG_DATA_DIRS="$prefix/share" \
        BASH_COMPLETION_USER_DIR="$work/none" LC_ALL=C.UTF-8 bash --norc --noprofile "$script" 2>&1)
if [ -n "$result" ]; then
    echo "$result"
    failures=$((failures + $(grep -c . <<<"$result")))
fi

if [ $failures -gt 0 ]; then
    echo "$failures failed"
    exit 1
fi
echo "man pages of asmrep and its ${#cases[@]} completion cases: passed"
