#!/usr/bin/env bash
# Every user-visible text has its Russian translation: the translation files are brought
# up to date with the sources in a copy, and no entry may be left unfinished.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
copy="$(mktemp -d)"
trap 'rm -rf "$copy"' EXIT
cp "$root"/resources/lang/*.ts "$copy/"
POLVANE_TS_DIR="$copy" "$root/scripts/update-translations.sh" >/dev/null
status=0
for file in "$copy"/*ru_ru.ts; do
    count=$(grep -c 'type="unfinished"' "$file" || true)
    if [ "$count" -ne 0 ]; then
        echo "$(basename "$file"): $count text(s) without a translation:"
        grep -B2 'type="unfinished"' "$file" | sed -n 's/.*<source>\(.*\)<\/source>.*/    \1/p'
        status=1
    fi
done
[ "$status" -eq 0 ] && echo "every text is translated"
exit "$status"
