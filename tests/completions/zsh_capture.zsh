# Completes LINE with the zsh completion SCRIPT and prints every match, one a
# line. Usage: zsh -f zsh_capture.zsh SCRIPT LINE
#
# Completion only runs inside the line editor, so an interactive zsh is
# started on a pseudo-terminal (zsh/zpty), TAB is typed after LINE, and a
# compadd wrapper prints what the completion functions offer. The 20 s
# deadline only guards against a hang; it is not a measurement. Set
# ZCAPTURE_DUMP to a file path to reuse compinit's dump between runs.
zmodload zsh/zpty || exit 3
local script=$1 input=$2
local init=${TMPDIR:-/tmp}/zcapture-$$.zsh
cat > $init <<INIT
PROMPT=''
RPROMPT=''
autoload -Uz compinit
compinit -u ${${ZCAPTURE_DUMP:+-d ${(q)ZCAPTURE_DUMP}}:--D}
source ${(q)script}
bindkey '^I' complete-word
bindkey '^M' undefined
bindkey '^J' undefined
zstyle ':completion:*' insert-tab false
zstyle ':completion:*' list-grouped false
__capture_begin() { print -r -- '<<BEGIN>>' }
__capture_end() { print -r -- '<<END>>'; exit }
compprefuncs=( __capture_begin )
comppostfuncs=( __capture_end )
compadd() {
  local a
  for a in "\$@"; do
    [[ \$a == (-|--) ]] && break
    if [[ \$a == -[OAD]* ]]; then builtin compadd "\$@"; return; fi
  done
  local -a __hits
  builtin compadd -O __hits "\$@"
  local h
  for h in \$__hits; do print -r -- "<<MATCH>>\$h"; done
  builtin compadd "\$@"
}
print -r -- '<<READY>>'
INIT
zpty z zsh -f -i
zpty -w z "source ${(q)init}"
local line state=wait deadline=$(( SECONDS + 20 ))
while (( SECONDS < deadline )); do
  if ! zpty -rt z line; then sleep 0.05; continue; fi
  case $state in
    wait) [[ $line == *"<<READY>>"* ]] && { state=ready; zpty -n -w z "$input"$'\t'; } ;;
    ready) [[ $line == *'<<BEGIN>>'* ]] && state=capture ;;
    capture)
      [[ $line == *'<<END>>'* ]] && { rm -f $init; zpty -d z; exit 0; }
      [[ $line == *'<<MATCH>>'* ]] && print -r -- "${${line#*<<MATCH>>}//[$'\r\n']/}" ;;
  esac
done
rm -f $init
zpty -d z
exit 4
