#!/usr/bin/env bash
# Brings the translation sources up to date with the texts of the program, one
# translation file per area: "scripts/update-translations.sh [AREA...]" (all areas
# when none is named). Translate the new entries of resources/lang/*ru_ru.ts after.
#
# An area is a widget library with texts of its own; the rest of the program (the
# core, the window) is the main area, resources/lang/en_us.ts and ru_ru.ts.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# area name -> its source folders
declare -A areas=(
    [editors]="polvane/gui/editors"
    [tagedit]="polvane/gui/tagedit"
    [document]="polvane/gui/document"
    [scan]="polvane/gui/scan polvane/scan"
    [mqtt]="polvane/gui/mqtt polvane/mqtt"
)
main_sources="polvane/frame polvane/modbus polvane/config polvane/engine polvane/templates polvane/app
    polvane/clients polvane/models polvane/main polvane/gui/app polvane/gui/base
    polvane/gui/mainwindow polvane/gui/templates polvane/gui/views polvane/gui/windows
    polvane/gui/settings"

lupdate=/usr/lib/qt6/bin/lupdate
# Where the .ts files are (the translation check of the tests works on a copy).
ts="${POLVANE_TS_DIR:-resources/lang}"
existing() { for d in "$@"; do [[ -d $d ]] && echo "$d"; done; }

wanted=("$@")
[[ ${#wanted[@]} -eq 0 ]] && wanted=(main "${!areas[@]}")
for area in "${wanted[@]}"; do
    if [[ $area == main ]]; then
        # shellcheck disable=SC2086
        "$lupdate" -locations none -no-obsolete $(existing $main_sources) \
            -ts "$ts/en_us.ts" "$ts/ru_ru.ts"
    elif [[ -n ${areas[$area]:-} ]]; then
        # shellcheck disable=SC2086
        sources=$(existing ${areas[$area]})
        [[ -n $sources ]] || continue
        # shellcheck disable=SC2086
        "$lupdate" -locations none -no-obsolete $sources -ts "$ts/${area}_ru_ru.ts"
    else
        echo "unknown translation area: $area" >&2
        exit 2
    fi
done
