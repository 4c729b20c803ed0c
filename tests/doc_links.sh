#!/usr/bin/env bash
# The documentation's links work on the repository's web view: every relative
# link and image in README.md and docs/**/*.md points to a file that exists,
# and a #heading part names a heading that the target page has, as the web
# view makes heading anchors (lower case; spaces to hyphens; punctuation
# dropped, hyphens and underscores kept; accented letters kept; a repeated
# heading gets -1, -2, ...). Links to other sites are not followed.
#
# It first checks itself on a small tree whose good and broken links are
# known, so that a checker that passes everything cannot go unnoticed, then
# checks the pages of SOURCE_DIR. Prints each broken link as
# FILE:LINE: TARGET: why.
#   doc_links.sh SOURCE_DIR
set -euo pipefail
[ $# = 1 ] || { echo "usage: doc_links.sh SOURCE_DIR" >&2; exit 2; }
# Lower case and letters beyond ASCII need a UTF-8 locale; C.UTF-8 is in
# every Debian.
export LC_ALL=C.UTF-8

# slug HEADING: the anchor the web view gives a heading's text.
slug() {
    local text=$1
    # Links keep their text, code spans their content.
    while [[ $text =~ ^(.*)!?\[([^]]*)\]\([^\)]*\)(.*)$ ]]; do
        text=${BASH_REMATCH[1]}${BASH_REMATCH[2]}${BASH_REMATCH[3]}
    done
    text=${text//\`/}
    text=${text,,}
    text=${text//[^[:alnum:] _-]/}
    printf '%s\n' "${text// /-}"
}

# outside_code FILE: LINE<TAB>TEXT for every line of FILE outside fenced code
# blocks, with its code spans taken out (they hold no links or anchors).
# Debian's awk (mawk) knows no {m,n} counts, hence the " ? ? ?" for up to
# three blanks.
outside_code() {
    awk '
        /^ ? ? ?(```|~~~)/ {
            mark = substr($0, match($0, /(```|~~~)/), 3)
            if (fence == "") fence = mark; else if (mark == fence) fence = ""
            next
        }
        fence == "" { gsub(/`[^`]*`/, ""); print NR "\t" $0 }
    ' "$1"
}

# anchors FILE: the anchors of FILE's headings, one a line, and the ids and
# names of its HTML anchors.
anchors() {
    local n line text s
    declare -A seen=()
    # Heading texts are read before code spans go: their content counts.
    while IFS=$'\t' read -r n line; do
        text=$(sed -n "${n}p" "$1")
        [[ $text =~ ^\ {0,3}#{1,6}[[:space:]]+(.*)$ ]] || continue
        text=${BASH_REMATCH[1]}
        # A closing run of #s is no part of the heading.
        [[ $text =~ ^(.*[^[:space:]])[[:space:]]+#+[[:space:]]*$ ]] && text=${BASH_REMATCH[1]}
        [[ $text =~ ^(.*[^[:space:]])[[:space:]]+$ ]] && text=${BASH_REMATCH[1]}
        s=$(slug "$text")
        if [ -n "${seen[$s]+x}" ]; then
            seen[$s]=$((seen[$s] + 1))
            printf '%s\n' "$s-${seen[$s]}"
        else
            seen[$s]=0
            printf '%s\n' "$s"
        fi
    done < <(outside_code "$1" | awk -F '\t' '$2 ~ /^ ? ? ?#+[ \t]/')
    outside_code "$1" | grep -oE '<a[^>]*[[:space:]](id|name)="[^"]+"' | sed -E 's/.*"([^"]+)"$/\1/' || true
}

# targets FILE: LINE<TAB>TARGET for every link and image of FILE outside
# code: [text](target "title"), [label]: target, and the src and href of
# HTML tags.
targets() {
    outside_code "$1" | awk -F '\t' '
        {
            n = $1
            rest = substr($0, length(n) + 2)
            line = rest
            while (match(line, /\]\(<?[^)> \t]+/)) {
                target = substr(line, RSTART + 2, RLENGTH - 2)
                sub(/^</, "", target)
                print n "\t" target
                line = substr(line, RSTART + RLENGTH)
            }
            if (match(rest, /^ ? ? ?\[[^]]+\]:[ \t]+<?[^ \t>]+/)) {
                target = substr(rest, RSTART, RLENGTH)
                sub(/^[^]]*\]:[ \t]+<?/, "", target)
                print n "\t" target
            }
            line = rest
            while (match(line, /(src|href)="[^"]+"/)) {
                target = substr(line, RSTART, RLENGTH)
                sub(/^[a-z]+="/, "", target)
                sub(/"$/, "", target)
                print n "\t" target
                line = substr(line, RSTART + RLENGTH)
            }
        }
    '
}

# check ROOT: checks every page under ROOT; prints the broken links and fails
# when there is one.
check() {
    local root=$1 page target line path anchor file broken=0 pages=0 links=0
    # The anchors of each page, worked out once.
    declare -A known=()
    while IFS= read -r -d '' page; do
        pages=$((pages + 1))
        while IFS=$'\t' read -r line target; do
            # https:, mailto: and other sites.
            [[ $target =~ ^[a-zA-Z][a-zA-Z0-9+.-]*: ]] && continue
            links=$((links + 1))
            # %XX escapes stand for their bytes.
            printf -v target '%b' "${target//%/\\x}"
            path=${target%%#*}
            anchor=
            [[ $target == *#* ]] && anchor=${target#*#}
            if [ -z "$path" ]; then
                file=$page
            elif [[ $path == /* ]]; then
                file=$root$path
            else
                file=$(dirname "$page")/$path
            fi
            if [ ! -e "$file" ]; then
                echo "${page#"$root"/}:$line: $target: no such file" >&2
                broken=$((broken + 1))
            elif [ -n "$anchor" ]; then
                [ -f "$file" ] && [ -z "${known[$file]+x}" ] && known[$file]=$(anchors "$file")
                if [ ! -f "$file" ] || ! grep -qxF -- "$anchor" <<<"${known[$file]}"; then
                    echo "${page#"$root"/}:$line: $target: no heading with that anchor in ${file#"$root"/}" >&2
                    broken=$((broken + 1))
                fi
            fi
        done < <(targets "$page")
    done < <(find "$root" -maxdepth 1 -name README.md -print0; [ -d "$root/docs" ] && find "$root/docs" -name '*.md' -print0)
    [ $pages -gt 0 ] || { echo "doc_links: no README.md or docs/*.md under $root" >&2; return 1; }
    echo "doc_links: $links relative links in $pages pages under $root, $broken broken"
    [ $broken = 0 ]
}

# The check itself, on a tree whose broken links are known.
tmp=$(mktemp -d "${TMPDIR:-/tmp}/tavlo-doc-links-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/docs"
cat >"$tmp/README.md" <<'EOF'
# Front page
See [the guide](docs/guide.md#what-to-do-kezdés--vége), [the same](docs/guide.md#what-to-do-kezdés--vége-1),
![a picture](docs/missing.png) and [a lost part](docs/guide.md#no-such-part).
[Elsewhere](https://example.org/x.md) and `[code](nowhere.md)` are not checked.
EOF
cat >"$tmp/docs/guide.md" <<'EOF'
## What to do: `Kezdés` – Vége
## What to do: Kezdés – Vége
```
## [not a heading](nowhere.md)
```
Back to [the front page](../README.md#front-page).
EOF
out=$(check "$tmp" 2>&1) && fail=0 || fail=1
expected="README.md:3: docs/missing.png: no such file
README.md:3: docs/guide.md#no-such-part: no heading with that anchor in docs/guide.md"
if [ $fail = 0 ] || [ "$(grep -v '^doc_links:' <<<"$out")" != "$expected" ]; then
    echo "doc_links: the check itself is wrong; on its own test tree it said:" >&2
    echo "$out" >&2
    exit 1
fi

check "$(cd "$1" && pwd)"
