# The places `make install` writes and `make uninstall` removes, and what
# both do with the leftovers of an interrupted install or update; sourced by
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
# The folder as the running program will see it (no "..", no doubled or
# trailing slashes, links followed), so that the refusals below cannot be
# walked around.
prefix=$(realpath -m -- "$prefix")
home=$(realpath -m -- "$HOME")
# The install folder is replaced and removed whole, and the updater replaces
# it in place: never a system folder, the home folder or a folder above it.
case $prefix/ in
    /usr/*)
        echo "install: PREFIX=$prefix is a system folder, which the updater cannot update; choose a folder of your own, such as ~/.local/opt/zelkwork" >&2
        exit 1 ;;
    "$home"/)
        echo "install: PREFIX=$prefix is your home folder itself; choose a folder inside it, such as ~/.local/opt/zelkwork" >&2
        exit 1 ;;
esac
if [ "$prefix" = / ] || [[ $home/ == "$prefix"/* ]]; then
    echo "install: PREFIX=$prefix holds your home folder; choose a folder inside it, such as ~/.local/opt/zelkwork" >&2
    exit 1
fi
parent=$(dirname "$prefix")
name=$(basename "$prefix")
apps=$data/applications
desktop_file=$apps/app.zelkwork.desktop
icon_dir=$data/icons/hicolor/scalable/apps
icon_file=$icon_dir/app.zelkwork.svg

# Staging folders beside the install folder (".zelkwork-install-XXXXXX" of
# make install, ".zelkwork-update-XXXXXX" of the updater) name the install
# folder they are for in their file "target" and, between the two moves that
# swap the release in, keep the old release as "previous". Killed there, the
# install folder is missing: put the kept release back, then remove every
# staging folder left for this install (and those that name no install).
recover_leftovers() {
    local stage target
    for stage in "$parent"/.zelkwork-install-?????? "$parent"/.zelkwork-update-??????; do
        [ -d "$stage" ] && [ ! -L "$stage" ] && [ -O "$stage" ] || continue
        target=
        [ -f "$stage/target" ] && target=$(head -c 4096 "$stage/target")
        [ -z "$target" ] || [ "$target" = "$name" ] || continue
        if [ -n "$target" ] && [ ! -e "$prefix" ] && [ ! -L "$prefix" ] &&
            [ -d "$stage/previous" ] && [ -f "$stage/previous/.zelkwork-root" ]; then
            mv -T -- "$stage/previous" "$prefix"
            echo "Put back the Zelkwork release that an interrupted install or update had set aside in $prefix" >&2
        fi
        rm -rf -- "$stage"
    done
}

# The desktop entry is shared by every install of this user: it is theirs
# only while it starts this install's program.
entry_is_ours() {
    [ -f "$desktop_file" ] && grep -qxF "Exec=\"$prefix/bin/zelk\"" "$desktop_file"
}

# Removes the folder and then its parents while they are empty, stopping
# below the home folder.
remove_empty_folders() {
    local dir=$1
    while [ -d "$dir" ] && [[ $dir == "$home"/?* ]]; do
        rmdir -- "$dir" 2>/dev/null || return 0
        dir=$(dirname "$dir")
    done
}
