# Completes LINE with the bash completion SCRIPT the way readline would, and
# prints every candidate, one a line, as the word the entered line would hold.
# Usage: bash bash_complete.bash SCRIPT LINE
# With SCRIPT "-", the completion is loaded the way bash-completion loads it
# on demand (from the user's completions directory).
source /usr/share/bash-completion/bash_completion || exit 3
if [[ "$1" == "-" ]]; then
    __load_completion vellix || exit 4
else
    source "$1" || exit 4
fi
COMP_LINE="$2"
COMP_POINT=${#COMP_LINE}
read -r -a COMP_WORDS <<< "$COMP_LINE"
[[ "$COMP_LINE" == *" " ]] && COMP_WORDS+=("")
COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))
COMPREPLY=()
# The function bash would call for the command, as `complete` registered it.
registration="$(complete -p vellix)" || exit 5
fn="${registration#*-F }"
fn="${fn%% *}"
"$fn" vellix "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
# Each candidate as the command would receive it once readline has put it in
# the line and the line is entered: the word(s) bash makes of it, run in a
# subshell so that whatever it would execute happens here, in the test's
# directory, where the test can see it.
for c in "${COMPREPLY[@]}"; do
    ( eval "set -- $c" && if (( $# == 1 )); then printf '%s\n' "$1"; else printf '<<%d words: %s>>\n' "$#" "$c"; fi )
done
exit 0
