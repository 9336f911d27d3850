#!/usr/bin/env bash
# Includes run downwards only. Each rule names a folder of the source tree and
# the include paths its files must not name: the shared floors (kit/,
# concurrency/) and the watcher reach no application folder, the models no
# view, the shared views and the fix flow no page and not the shell, and a
# page neither the shell nor another page. The shell composes them all.
# Usage: include-floors.sh SOURCE_DIR. Prints each include that runs back up.
set -u
root=${1:?usage: include-floors.sh SOURCE_DIR}
cd "$root" || exit 2

pages='app/(dashboard|overview|agents-alerts|storage-network)/'
views="app/(shell|shared|fixflow|brand|dashboard|overview|agents-alerts|storage-network)/"
rules=(
    "kit|app/|core/|maker/"
    "concurrency|app/|core/|kit/"
    "KorvaneWatch|app/"
    "app/model|$views"
    "app/shared|app/(shell|fixflow|brand)/|$pages"
    "app/fixflow|app/(shell|shared|brand)/|$pages"
    "app/brand|app/(shell|shared|fixflow)/|$pages"
)
for page in dashboard overview agents-alerts storage-network; do
    rules+=("app/$page|app/shell/|$pages")
done

found=0
for rule in "${rules[@]}"; do
    folder=${rule%%|*}
    banned=${rule#*|}
    if [[ ! -d $folder ]]; then
        echo "missing folder: $folder"
        found=1
        continue
    fi
    # One extended pattern of every banned prefix; a folder's includes of
    # its own files are always allowed.
    pattern="^[[:space:]]*#[[:space:]]*include[[:space:]]*\"(${banned})"
    while IFS= read -r hit; do
        [[ -z $hit ]] && continue
        if [[ $folder == app/* && $hit == *"\"$folder/"* ]]; then
            continue
        fi
        echo "$hit"
        found=1
    done < <(grep -rnE --include='*.h' --include='*.cpp' --include='*.c' "$pattern" "$folder")
done
if ((found)); then
    echo "includes above run back up"
    exit 1
fi
exit 0
