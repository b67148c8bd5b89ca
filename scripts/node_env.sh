# Sourced (not run) by every step that runs the web client's tools: when scripts/deps.sh has
# installed the project's pinned Node (because the system's node was missing or older than
# web/package-lock.json needs), it goes first on PATH, so node, npm and npx all run on it.
# ORL_TOOLS_DIR moves the tools directory (default: .tools/ in the tree).
ORL_NODE_VERSION=22.23.3
ORL_TOOLS_DIR=${ORL_TOOLS_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/.tools}
ORL_NODE_HOME=$ORL_TOOLS_DIR/node-$ORL_NODE_VERSION
ORL_NODE_BIN=$ORL_NODE_HOME/node_modules/.bin
if [ -x "$ORL_NODE_BIN/node" ]; then
  case ":$PATH:" in
    *":$ORL_NODE_BIN:"*) ;;
    *) PATH=$ORL_NODE_BIN:$PATH ;;
  esac
  export PATH
fi
export ORL_NODE_VERSION ORL_TOOLS_DIR ORL_NODE_HOME ORL_NODE_BIN
