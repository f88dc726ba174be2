#!/usr/bin/env bash
# Puts the korvanthelmic command on the PATH: a wrapper in BINDIR that runs
# the script installed with the package through this Rscript, with the
# library the package went into first.
#
#   tools/install-command.sh RSCRIPT BINDIR
set -euo pipefail
rscript=$(command -v "$1")
bindir=$2
script=$("$rscript" -e 'cat(system.file("bin", "korvanthelmic", package = "Korvanthelmic"))')
if [ -z "$script" ]; then
  echo "install-command.sh: the package is not installed in R's library; run make install" >&2
  exit 1
fi
mkdir -p "$bindir"
target="$bindir/korvanthelmic"
tmp=$(mktemp "$bindir/.korvanthelmic.XXXXXX")
cat > "$tmp" <<WRAPPER
#!/bin/sh
# Installed by Korvanthelmic's make install.
exec "$rscript" "$script" "\$@"
WRAPPER
chmod 755 "$tmp"
mv -f "$tmp" "$target"
echo "Installed the korvanthelmic command as $target (running $script)"
case ":$PATH:" in
  *":$bindir:"*) ;;
  *) echo "Note: $bindir is not on your PATH; add it, e.g. export PATH=\"$bindir:\$PATH\"" ;;
esac
