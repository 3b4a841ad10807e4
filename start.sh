#!/bin/sh
# Builds the tool and starts it in work/, the folder that holds its history
# file. A history file is created there only when none exists.
set -e
cd "$(dirname "$0")"
cmake --preset default >/dev/null
cmake --build --preset default --target rand_val >/dev/null
mkdir -p work
# noclobber: never overwrite a history file, not even one made a moment ago.
(set -C; printf '%s' '-2147483648 -2147483648 -2147483648 2' > work/rand_val_info.txt) 2>/dev/null || true
cd work
exec ../build/default/rand_val
