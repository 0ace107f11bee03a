# The places `make install` writes and `make uninstall` removes; sourced by
# both. PREFIX is the install folder; XDG_DATA_HOME holds the desktop entry
# and the icon.
[ -n "${HOME:-}" ] || { echo "install: HOME is not set" >&2; exit 1; }
prefix=${PREFIX:-$HOME/.local/opt/zelkwork}
data=${XDG_DATA_HOME:-$HOME/.local/share}
case $prefix in
    /*) ;;
    *) echo "install: PREFIX must be an absolute path" >&2; exit 1 ;;
esac
# The desktop entry quotes the path; keep it to characters that need no
# escaping there.
if [[ $prefix == *[\"\\\`\$%[:cntrl:]]* ]]; then
    echo "install: PREFIX must not hold quotes, backslashes, \$, % or control characters" >&2
    exit 1
fi
prefix=${prefix%/}
apps=$data/applications
desktop_file=$apps/app.zelkwork.desktop
icon_dir=$data/icons/hicolor/scalable/apps
icon_file=$icon_dir/app.zelkwork.svg
