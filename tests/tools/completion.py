"""Runs the bash completion of our tools the way bash would for a command
line typed up to its end: the script is sourced into a clean shell, the
COMP_* variables are set from the line and the completion function is
called; the candidates come back one a line."""

import subprocess

FUNCTION = "_tavrik_tools"

# $1 the script, then one command line per argument; each line's candidates
# are printed followed by a line "\x1e" (nothing else uses that byte).
DRIVER = r'''
source "$1" || exit 3
shift
registered=$(complete -p peekval 2>&1; complete -p pokeval 2>&1; complete -p walkval 2>&1)
printf '%s\n\x1e\n' "$registered"
for line in "$@"; do
  COMP_LINE=$line
  COMP_POINT=${#line}
  read -ra COMP_WORDS <<<"$line"
  [[ $line == *[[:space:]] ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _tavrik_tools
  [[ ${#COMPREPLY[@]} -gt 0 ]] && printf '%s\n' "${COMPREPLY[@]}"
  printf '\x1e\n'
done
'''


def complete(script, lines, environment):
    """(the `complete -p` lines for every tool, [candidates of each line]),
    or raises when the shell fails."""
    result = subprocess.run(["bash", "--norc", "--noprofile", "-c", DRIVER, "driver", script] +
                            list(lines), env=environment, capture_output=True, timeout=120,
                            check=False, stdin=subprocess.DEVNULL)
    if result.returncode != 0 or result.stderr:
        raise RuntimeError("bash ended with %d: %s" % (result.returncode,
                                                       result.stderr.decode("utf-8", "replace")))
    blocks = result.stdout.decode("utf-8", "replace").split("\x1e\n")
    registered = blocks[0]
    answers = [[c for c in block.split("\n") if c] for block in blocks[1:len(lines) + 1]]
    return registered, answers
