# A perch as the host lays it, for the scripted tests (e2e.sh, faults.sh) to source.

# write_perch DIR NAME MODE SESSION: the `ready` marker and the descriptor info.json,
# compact, with its members in the host's order.
write_perch() {
  mkdir -p "$1" && : > "$1/ready" &&
    printf '{"vesk_id":"%s","started":"2026-05-17 00:00:00 PDT","pid":%d,"parent_pid":%d,"mode":"%s","session_id":"%s","state":"listener","project_history":[]}' \
      "$2" $$ $$ "$3" "$4" > "$1/info.json"
}
