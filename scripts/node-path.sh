# Sourced by the scripts after scripts/deps: puts the Node.js that scripts/deps brought (when the
# system's is missing or too old for the page's tools) first on the PATH.
VELMAR_NODE_DIR=${VELMAR_NODE_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/node}
if [[ -x $VELMAR_NODE_DIR/bin/node ]]; then
    PATH=$VELMAR_NODE_DIR/bin:$PATH
    export PATH
fi
export VELMAR_NODE_DIR
