#!/usr/bin/env bash
# The main job: the reference server with its database, and the shell pointed at it.
#
# Without ORLENDIS_PUBLIC_URL: starts orlendis-server (database and development CA in its per-user
# data directory) on ORLENDIS_RUN_LISTEN (default 127.0.0.1:8443), then the shell on
# https://localhost:PORT, trusting the development CA for the shell alone (a private mount namespace,
# scripts/with_ca.sh; nothing on the machine changes). Closing the window stops the server.
# With ORLENDIS_PUBLIC_URL set: starts only the shell, pointed at that server, with the system's trust.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ORLENDIS_BUILD_DIR:-build/dev}
shell=$build/desktop/shell/orlendis-desktop
server=$build/server/orlendis-server
for program in "$shell" "$server"; do
  [ -x "$program" ] || { echo "make run: $program is not built (run: make build)" >&2; exit 1; }
done

if [ -n "${ORLENDIS_PUBLIC_URL+set}" ]; then
  exec "$shell"
fi

work=$(mktemp -d)
server_pid=
cleanup() {
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

server_args=(--listen "${ORLENDIS_RUN_LISTEN:-127.0.0.1:8443}" --web-root web/dist)
[ -z "${ORLENDIS_SERVER_DATA:-}" ] || server_args+=(--data "$ORLENDIS_SERVER_DATA")
"$server" "${server_args[@]}" >"$work/server.out" &
server_pid=$!

for _ in $(seq 1 300); do
  grep -q '^listening on ' "$work/server.out" && break
  kill -0 "$server_pid" 2>/dev/null || { echo "make run: the reference server did not start" >&2; exit 1; }
  sleep 0.1
done
grep -q '^listening on ' "$work/server.out" || { echo "make run: the reference server did not listen" >&2; exit 1; }
port=$(sed -n 's|^listening on https://.*:\([0-9]*\)/$|\1|p' "$work/server.out")
ca=$(sed -n 's|^development CA: ||p' "$work/server.out")
origin="https://localhost:$port"
echo "make run: reference server at $origin (data: ${ORLENDIS_SERVER_DATA:-its per-user directory})"

system_bundle=/etc/ssl/certs/ca-certificates.crt
status=0
if openssl verify -no-CApath -CAfile "$system_bundle" "$ca" >/dev/null 2>&1; then
  # The CA is already trusted system-wide: the shell needs no namespace of its own.
  ORLENDIS_PUBLIC_URL=$origin "$shell" || status=$?
  exit "$status"
fi
cat "$system_bundle" "$ca" >"$work/ca-bundle.pem"
# The shell alone trusts the CA, and keeps the user's own uid (the session bus, the portal and the
# accessibility bus check it); for a normal user that takes user namespaces.
if ! refusal=$(sh scripts/with_ca.sh "$work/ca-bundle.pem" true 2>&1); then
  cat >&2 <<HINT
make run: ${refusal:-scripts/with_ca.sh failed}
make run: the system refused the private mount namespace in which the shell alone trusts the
make run: development CA (for a normal user that takes a user namespace, and they are disabled here).
make run: Either enable user namespaces (as root: sysctl -w kernel.unprivileged_userns_clone=1 where
make run: that setting exists, and user.max_user_namespaces above 0), or trust the CA system-wide
make run: (README: "Trusting the development CA system-wide"), after which make run needs no namespace:
make run:   sudo cp $ca /usr/local/share/ca-certificates/orlendis-dev.crt
make run:   sudo update-ca-certificates
HINT
  exit 1
fi
ORLENDIS_PUBLIC_URL=$origin sh scripts/with_ca.sh "$work/ca-bundle.pem" "$shell" || status=$?
exit "$status"
