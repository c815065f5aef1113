# Sourced by the shell scripts that start kv_devsim (the demo, the
# installed-package test). kv_devsim prints one line once it serves:
# "kv_devsim ready lan ADDRESS:PORT" or "kv_devsim ready serial SLAVE-PATH".

# devsim_start DIR PROGRAM OPTION...: starts PROGRAM with the options in the
# background, its standard output on the FIFO DIR/ready, and waits at most
# 10 s for its ready line. Sets devsim_pid, devsim_link ("lan" or "serial")
# and devsim_where (the address or the pty path). Returns 1 with the line
# on standard error when no ready line comes.
devsim_start() {
    local dir=$1 program=$2
    shift 2
    mkfifo "$dir/ready" || return 1
    "$program" "$@" >"$dir/ready" &
    devsim_pid=$!
    local line=""
    read -r -t 10 line <"$dir/ready"
    if ! devsim_ready_parse "$line"; then
        echo "kv_devsim did not start: $line" >&2
        return 1
    fi
}

# devsim_ready_parse LINE: sets devsim_link and devsim_where from a ready
# line; returns 1 (both empty) for any other line.
devsim_ready_parse() {
    devsim_link="" devsim_where=""
    local link where
    case "$1" in
        "kv_devsim ready lan "*) link=lan where=${1#kv_devsim ready lan } ;;
        "kv_devsim ready serial "*) link=serial where=${1#kv_devsim ready serial } ;;
        *) return 1 ;;
    esac
    case "$where" in
        "" | *[[:space:]]*) return 1 ;;
    esac
    if [ "$link" = lan ]; then
        case "${where##*:}" in
            "$where" | "" | *[!0-9]*) return 1 ;;
        esac
    fi
    devsim_link=$link devsim_where=$where
}
