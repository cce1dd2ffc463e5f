# Bash completion for peekval, pokeval and walkval: options, the letters and
# words that follow -O -I -P -L -C -v -l -a -x, MIB directories after -M,
# configuration directives after -Y and as --DIRECTIVE=, the agent's
# transport domain and host, object names (from the MIB the tool itself
# loads) and pokeval's type letters.

_tavrik_tools_options="-h --help -H -v -V --version -c -a -A -3m -3k -e -E -l -n -u -x -X -Z
  -r -t -d -D -m -M -Y -P -O -I -L -C"
# The transport domains an agent name may begin with.
_tavrik_tools_domains="udp: tcp: udp6: udpv6: udpipv6: tcp6: tcpv6: tcpipv6:"
# Options whose argument is the next word when it is not attached.
_tavrik_tools_with_argument="cvaAeElnuxXZrtDmMPOILCY3"

# The configuration directives the tool lists with -H (no MIB loaded).
_tavrik_tools_directives() {
  "$1" -m "" -H 2>&1 | sed -n 's/^    \([^ ]\{1,\}\).*/\1/p'
}

# The letters an option takes, for one tool.
_tavrik_tools_letters() {
  case $2 in
    O) echo "0 a b e E f n q Q s S t T u U v x X" ;;
    I) echo "b h r R u s S" ;;
    P) echo "u c d e w W R" ;;
    L) echo "e o n f s" ;;
    C)
      case $1 in
        pokeval) echo "q" ;;
        walkval) echo "c n p r" ;;
        *) echo "f" ;;
      esac
      ;;
  esac
}

_tavrik_tools() {
  local tool=${COMP_WORDS[0]}
  local name=${tool##*/}
  # Words are taken from the line itself: the agent (HOST:PORT) and
  # MODULE::name hold characters that bash splits words at.
  local line=${COMP_LINE:0:COMP_POINT}
  local -a words
  read -ra words <<<"$line"
  local cur=""
  if [[ $line != *[[:space:]] && ${#words[@]} -gt 1 ]]; then
    cur=${words[-1]}
    unset 'words[-1]'
  fi
  # What bash replaces is the part after its last word-break character.
  local keep=""
  if [[ $cur == *[:=]* ]]; then
    keep=${cur%"${cur##*[:=]}"}
  fi
  COMPREPLY=()

  # Walk the words before the current one: options, their arguments, then
  # the agent and the objects.
  local i=1 word prev="" positional=0 ended=""
  local -a mib_options=()
  while ((i < ${#words[@]})); do
    word=${words[i]}
    if [[ -z $ended && $word == -- ]]; then
      ended=1
    elif [[ -z $ended && $positional -eq 0 && $word == -?* && $word != --* ]]; then
      local letter=${word:1:1}
      if [[ $_tavrik_tools_with_argument == *"$letter"* && ${#word} -eq 2 ]]; then
        if ((i + 1 < ${#words[@]})); then
          [[ $letter == [mMP] ]] && mib_options+=("$word" "${words[i + 1]}")
          ((i++))
        else
          prev=$word
        fi
      elif [[ $letter == [mMP] ]]; then
        mib_options+=("$word")
      fi
    elif [[ -z $ended && $positional -eq 0 && $word == --* ]]; then
      :
    else
      ((positional++))
    fi
    ((i++))
  done

  if [[ -n $prev ]]; then
    case $prev in
      -O | -I | -P | -L | -C)
        # -L takes one letter (and maybe a word); the others toggle letters.
        [[ $prev == -L && -n $cur ]] && return 0
        local letters letter
        letters=$(_tavrik_tools_letters "$name" "${prev:1}")
        for letter in $letters; do
          COMPREPLY+=("$cur$letter")
        done
        ;;
      -v) COMPREPLY=($(compgen -W "1 2c 3" -- "$cur")) ;;
      -l) COMPREPLY=($(compgen -W "noAuthNoPriv authNoPriv authPriv" -- "$cur")) ;;
      -a) COMPREPLY=($(compgen -W "MD5 SHA SHA-1 SHA-224 SHA-256 SHA-384 SHA-512" -- "$cur")) ;;
      -x) COMPREPLY=($(compgen -W "DES 3DES AES AES-128 AES-192 AES-256 AES-192C AES-256C" -- "$cur")) ;;
      -M) COMPREPLY=($(compgen -d -- "$cur")) ;;
      -Y) COMPREPLY=($(compgen -W "$(_tavrik_tools_directives "$tool")" -- "$cur")) ;;
    esac
    return 0
  fi

  # Letters written right after their option: -On<TAB>.
  if [[ $positional -eq 0 && $cur == -[OIPC]?* ]]; then
    local letter
    for letter in $(_tavrik_tools_letters "$name" "${cur:1:1}"); do
      COMPREPLY+=("$cur$letter")
    done
    return 0
  fi
  # --DIRECTIVE=VALUE: the directive's name, up to its "=".
  if [[ $positional -eq 0 && $cur == --* && $cur != *=* ]]; then
    local directive
    for directive in help version $(_tavrik_tools_directives "$tool"); do
      [[ --$directive == "$cur"* ]] || continue
      if [[ $directive == help || $directive == version ]]; then
        COMPREPLY+=("--$directive")
      else
        COMPREPLY+=("--$directive=")
      fi
    done
    compopt -o nospace 2>/dev/null
    return 0
  fi
  if [[ $positional -eq 0 && $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$_tavrik_tools_options" -- "$cur"))
    return 0
  fi
  # The agent name: a transport domain or a host name the shell knows; after
  # a domain, host names again (bash replaces what follows the colon).
  if [[ $positional -eq 0 ]]; then
    if [[ $cur == *:* ]]; then
      COMPREPLY=($(compgen -A hostname -- "${cur#*:}"))
    else
      COMPREPLY=($(compgen -W "$_tavrik_tools_domains" -- "$cur") $(compgen -A hostname -- "$cur"))
      # A domain is followed by its host, not by a blank.
      [[ ${COMPREPLY[*]} == *: || ${COMPREPLY[*]} == *:\ * ]] && compopt -o nospace 2>/dev/null
    fi
    return 0
  fi
  # pokeval takes OID TYPE VALUE triples after the agent.
  if [[ $name == pokeval ]]; then
    case $(((positional - 1) % 3)) in
      1)
        COMPREPLY=($(compgen -W "= i u t a o s x d b U I F D" -- "$cur"))
        return 0
        ;;
      2) return 0 ;;
    esac
  fi
  local names
  names=$("$tool" --list-object-names "$cur" "${mib_options[@]}" 2>/dev/null) || return 0
  local IFS=$'\n'
  COMPREPLY=($names)
  if [[ -n $keep ]]; then
    local n
    for n in "${!COMPREPLY[@]}"; do
      COMPREPLY[n]=${COMPREPLY[n]#"$keep"}
    done
  fi
  # A name is usually followed by an instance (".0").
  compopt -o nospace 2>/dev/null
  return 0
}

complete -F _tavrik_tools peekval pokeval walkval
