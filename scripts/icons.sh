#!/usr/bin/env bash
# Copies every symbol the image catalogue (src/ui/imagecatalogue.cpp) names from the installed
# Adwaita icon theme into resources/icons, with the theme's licence. Run it after adding a line
# to the catalogue that names a symbol not copied yet; commit the copied files.
set -euo pipefail
cd "$(dirname "$0")/.."

THEME=/usr/share/icons/Adwaita
if [ ! -d "$THEME/scalable" ]; then
    echo "icons: $THEME is missing (bash scripts/setup.sh installs adwaita-icon-theme)" >&2
    exit 1
fi
mkdir -p resources/icons
symbols=$(grep -oE '"[a-z0-9+-]+-symbolic"' src/ui/imagecatalogue.cpp | tr -d '"' | sort -u)
status=0
for s in $symbols; do
    file=$(find "$THEME/scalable" "$THEME/scalable-up-to-32" -name "$s.svg" -print -quit)
    if [ -z "$file" ]; then
        echo "icons: $s is not in $THEME" >&2
        status=1
        continue
    fi
    cp "$file" "resources/icons/$s.svg"
done
cp /usr/share/doc/adwaita-icon-theme/copyright resources/icons/COPYING
echo "icons: $(echo "$symbols" | wc -w) symbol(s) in resources/icons"
exit $status
