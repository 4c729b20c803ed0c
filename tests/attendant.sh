# What the attendant does with the keyboard in the server's window, for the
# shell tests that drive the built server (bash; sourced after scripts/shell-lib.sh).
#
# open_server WORKDIR LOG starts the built server ($server_bin) in WORKDIR,
# its output appended to LOG, waits for its window and widens it so that
# every column text fits; $pid and $main are the process and the window.
# The words in the array run_as, when set, go before the server's command
# (to start it as another user).
# select_row N clicks into the list and goes to row N with Home and Down.
# hand_out MINUTES opens the minutes dialog with Alt+I, types MINUTES and
# presses Return.

open_server() {
    (cd "$1" && exec ${run_as[@]+"${run_as[@]}"} "$server_bin") >>"$2" 2>&1 &
    pid=$!
    main=$(timeout 20 xdotool search --sync --onlyvisible --name "^Tavlo - Szerver " | head -1) ||
        fail "the window did not appear"
    xdotool windowsize --sync "$main" 1000 560
}

select_row() {
    xdotool windowfocus --sync "$main"
    xdotool mousemove --window "$main" 500 70 click 1
    sleep 0.3
    xdotool key Home
    for ((i = 0; i < $1; i++)); do
        xdotool key Down
        sleep 0.1
    done
    sleep 0.3
}

# The minutes dialog: the one other visible window of the server.
minutes_dialog() {
    local id
    for id in $(xdotool search --onlyvisible --classname tavlo-server 2>/dev/null); do
        [ "$id" != "$main" ] && echo "$id" && return 0
    done
    return 1
}
no_minutes_dialog() { ! minutes_dialog >/dev/null; }

hand_out() {
    xdotool windowfocus --sync "$main"
    xdotool key alt+i
    wait_until 10 minutes_dialog >/dev/null || fail "Alt+i did not open the minutes dialog"
    xdotool windowfocus --sync "$(minutes_dialog)"
    xdotool key ctrl+a
    xdotool type "$1"
    xdotool key Return
    wait_until 10 no_minutes_dialog || fail "the dialog did not close on Return"
}
