# bash completion for tarvexctl and tarvex-brick. Installed under both names, so that either
# command loads it.

# The ports --port and RCX_PORT take, for the word `cur`.
_tarvex_ports()
{
    local devices
    devices=$(compgen -G '/dev/ttyS[0-9]*'; compgen -G '/dev/ttyUSB*'; compgen -G '/dev/ttyACM*'; compgen -G '/dev/usb/legousbtower*')
    if [[ $cur == trace:* ]]; then
        local file=${cur#trace:}
        COMPREPLY=($(compgen -P trace: -f -- "$file"))
    elif [[ $cur == usb:* ]]; then
        # A USB tower's device file, such as tarvex-brick --usb PATH serves.
        local file=${cur#usb:}
        COMPREPLY=($(compgen -P usb: -f -- "$file"))
    elif [[ $cur == */* ]]; then
        COMPREPLY=($(compgen -W "$devices" -- "$cur"))
        _filedir
    else
        COMPREPLY=($(compgen -W "COM1 COM2 COM3 COM4 usb usb: virtual trace:- trace: $devices" -- "$cur"))
    fi
    __ltrim_colon_completions "$cur"
}

_tarvexctl()
{
    local cur prev words cword split
    _init_completion -s -n : || return

    # Walk the words before the cursor: options up to the first command, then each command and
    # its operands.
    local i=1 word command= operands=0 total=0
    while ((i < cword)); do
        word=${words[i]}
        if ((operands > 0)); then
            ((operands--))
        elif [[ -z $command && $word == @(--port|--slot|--count) ]]; then
            ((i++)) # its value is the next word
        elif [[ $command == datalog && $word == --csv ]]; then
            ((i++)) # datalog's own option: its file is the next word
        elif [[ $command == datalog && $word == --csv=* ]]; then
            :
        elif [[ -z $command && $word == -* ]]; then
            :
        else
            command=$word
            case $word in
            run | check | library | firmware | program) total=1 ;;
            poll) total=2 ;;
            *) total=0 ;;
            esac
            operands=$total
        fi
        ((i++))
    done

    if ((operands > 0)); then
        # An operand of `command`: the first one has the index 0.
        case $command:$((total - operands)) in
        run:0 | check:0) _filedir ;;
        program:0) _filedir '@(nqc|NQC|rcx|RCX)' ;;
        firmware:0) _filedir '@(lgo|LGO|srec|s19|mot)' ;;
        library:0) COMPREPLY=($(compgen -W '1 2 3 4 5 6 7 8 9' -- "$cur")) ;;
        poll:0) COMPREPLY=($(compgen -W 'var timer con motsta ran tacc tacs motcur keys sensor sentype senmode senraw bool watch pbmess' -- "$cur")) ;;
        esac
        return
    fi

    if [[ $command == firmware && $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--fast' -- "$cur"))
        return
    fi

    if [[ $command == program && $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--run' -- "$cur"))
        return
    fi

    if [[ $command == datalog ]]; then
        if [[ $prev == --csv ]]; then
            _filedir csv
            return
        fi
        $split && [[ $prev == --csv ]] && { _filedir csv; return; }
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W '--csv' -- "$cur"))
            return
        fi
    fi

    if [[ -z $command ]]; then
        case $prev in
        --port)
            _tarvex_ports
            return ;;
        --slot)
            COMPREPLY=($(compgen -W '1 2 3 4 5' -- "$cur"))
            return ;;
        --count)
            return ;;
        esac
        $split && return
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W '--port= --cybermaster --slot= --count= --help --version' -- "$cur"))
            [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
            return
        fi
    fi
    COMPREPLY=($(compgen -W 'run check library program poll status firmware sensors datalog' -- "$cur"))
}

_tarvex_brick()
{
    local cur prev words cword split
    _init_completion -s || return

    case $prev in
    --link | --usb)
        _filedir
        return ;;
    --firmware)
        COMPREPLY=($(compgen -W '3.09 3.28' -- "$cur"))
        return ;;
    --baud)
        COMPREPLY=($(compgen -W '2400 4800' -- "$cur"))
        return ;;
    --faults | --seed | --unplug-after)
        return ;;
    esac
    $split && return
    COMPREPLY=($(compgen -W '--cybermaster --firmware --no-firmware --link --usb --unplug-after --no-echo --baud --faults --seed --help --version' -- "$cur"))
}

complete -F _tarvexctl tarvexctl
complete -F _tarvex_brick tarvex-brick
