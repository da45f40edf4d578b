# Sourced by the set-up scripts: runs each stage with its output in a log of the build folder,
# prints one line per stage, and on a failure the log's last lines.
# stage NAME LOG COMMAND...: runs COMMAND with stdout and stderr into LOG.
stage() {
  local name=$1 log=$2
  shift 2
  mkdir -p "$(dirname "$log")"
  local start=$SECONDS rc=0
  "$@" >"$log" 2>&1 || rc=$?
  if [ "$rc" -eq 0 ]; then
    echo "$name: done in $((SECONDS - start)) s (log: $log)"
    return 0
  fi
  echo "$name: FAILED after $((SECONDS - start)) s (exit $rc); the last lines of $log:" >&2
  tail -n "${STAGE_TAIL:-60}" "$log" >&2
  exit "$rc"
}
