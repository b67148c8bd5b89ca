#!/usr/bin/env bash
# Every npm call of make deps follows the machine's global npm configuration (npmrc: registry, CA
# file, proxy), also when it fetches the pinned Node with --prefix (which moves npm's idea of the
# global npmrc into the prefix) and when npm later runs on that Node; a failing npm call is
# explained: npm's own error and the configuration it used. The machine's global npmrc is replaced,
# in a private mount namespace, by one that names a registry on the loopback with its own CA.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
need_mounts
unset ORL_TOOLS_DIR npm_config_globalconfig NPM_CONFIG_GLOBALCONFIG npm_config_cache NPM_CONFIG_CACHE
# (npm writes a log of every call under its cache: a scratch one keeps it out of ~/.npm)
globalconfig=$(cd / && npm_config_cache=$SCRATCH/npm-cache npm config get globalconfig)
[ -d "$(dirname "$globalconfig")" ] || skip "npm's global configuration directory $(dirname "$globalconfig") does not exist"

# A registry that knows no package, over HTTPS with a CA of its own.
pki=$SCRATCH/pki
mkdir -p "$pki"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=test-ca \
  -keyout "$pki/ca.key" -out "$pki/ca.pem" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=127.0.0.1 \
  -keyout "$pki/server.key" -out "$pki/server.csr" 2>/dev/null
openssl x509 -req -in "$pki/server.csr" -CA "$pki/ca.pem" -CAkey "$pki/ca.key" -CAcreateserial \
  -days 2 -extfile <(echo "subjectAltName=IP:127.0.0.1") -out "$pki/server.pem" 2>/dev/null
python3 - "$pki" "$SCRATCH/requests" "$SCRATCH/port" <<'PY' &
import http.server, ssl, sys
pki, log, port_file = sys.argv[1:]
class answer(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with open(log, "a") as f:
            f.write(self.path + "\n")
        body = b'{"error":"Not found"}'
        self.send_response(404)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), answer)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(f"{pki}/server.pem", f"{pki}/server.key")
server.socket = context.wrap_socket(server.socket, server_side=True)
open(port_file, "w").write(str(server.server_address[1]))
server.serve_forever()
PY
registry_pid=$!
trap 'kill $registry_pid 2>/dev/null; rm -rf "$SCRATCH"' EXIT
for _ in $(seq 1 100); do [ -s "$SCRATCH/port" ] && break; sleep 0.1; done
registry=https://127.0.0.1:$(cat "$SCRATCH/port")/
extra=$SCRATCH/global-dir
mkdir -p "$extra"
printf 'registry=%s\ncafile=%s\n' "$registry" "$pki/ca.pem" >"$extra/$(basename "$globalconfig")"

# A tree whose lock file no Node on this machine fits, so make deps fetches the pinned one.
tree=$SCRATCH/tree
copy_tree "$tree" scripts
mkdir -p "$tree/web" "$SCRATCH/home"
echo '{"name": "probe", "version": "1.0.0"}' >"$tree/web/package.json"
echo '{"lockfileVersion": 3, "packages": {"": {"engines": {"node": ">=99"}}}}' >"$tree/web/package-lock.json"
in_namespace() {
  ORL_EXTRA=$extra ORL_DIR=$(dirname "$globalconfig") HOME=$SCRATCH/home \
    with_mounts 'mount -t overlay overlay -o "lowerdir=$ORL_EXTRA:$ORL_DIR" "$ORL_DIR"' bash -c "$1"
}
code=0
out=$(cd "$tree" && in_namespace 'bash scripts/deps.sh' 2>&1) || code=$?
grep -q '^/node' "$SCRATCH/requests" 2>/dev/null ||
  fail "fetching the pinned Node did not ask the registry of the global npmrc: $out"
[ "$code" -ne 0 ] || fail "make deps went on after npm failed: $out"
grep -q "npm: fetching Node .* failed" <<<"$out" || fail "the failure is not explained: $out"
grep -qE '^npm:   npm (error|ERR!) .*404' <<<"$out" || fail "npm's own error is not repeated: $out"
grep -qF "npm:   registry = $registry" <<<"$out" || fail "the registry used is not shown: $out"
grep -qF "npm:   cafile = $pki/ca.pem" <<<"$out" || fail "the CA file used is not shown: $out"
grep -qF "npm:   globalconfig = $globalconfig" <<<"$out" || fail "the global npmrc is not named: $out"

# Once the pinned Node is there, npm on it still reads the machine's global npmrc (as deps.sh
# recorded it), and keeps its cache in the tools directory unless the user's npmrc names one.
pinned=$(cd "$tree" && source scripts/node_env.sh && echo "$ORL_NODE_BIN")
mkdir -p "$pinned"
ln -s "$(command -v node)" "$pinned/node"
echo "$globalconfig" >"$tree/.tools/npm-globalconfig"
got=$(cd "$tree/web" && in_namespace 'source ../scripts/node_env.sh && npm config get registry cache')
[ "$got" = "registry=$registry
cache=$tree/.tools/npm-cache" ] || fail "npm on the pinned Node: $got"
echo "cache=$SCRATCH/my-cache" >"$SCRATCH/home/.npmrc"
got=$(cd "$tree/web" && in_namespace 'source ../scripts/node_env.sh && npm config get cache')
[ "$got" = "$SCRATCH/my-cache" ] || fail "the user's own npm cache was not kept: $got"
echo "npm: the machine's npmrc followed by every call, a failure explained"
