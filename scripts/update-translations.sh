#!/usr/bin/env bash
# Brings the translation sources up to date with the texts of the program.
# Translate the new entries of resources/lang/ru_ru.ts afterwards.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
/usr/lib/qt6/bin/lupdate -locations none -no-obsolete polvane \
    -ts resources/lang/en_us.ts resources/lang/ru_ru.ts
