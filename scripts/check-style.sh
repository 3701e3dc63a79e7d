#!/usr/bin/env bash
# Fails when a C++ file is not formatted with the checked-in .clang-format, or
# when a member uses the old m_ prefix instead of the trailing underscore.
# (.clang-tidy holds the full naming rules for editors and manual runs; a
# whole-tree clang-tidy pass is too slow for every test run.)
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t files < <(git ls-files '*.h' '*.hpp' '*.cpp' | grep -v '^tests/data/')
if ! clang-format --dry-run --Werror "${files[@]}" 2>/tmp/check-style.$$; then
  grep -E '^[^ ].*: (error|warning):' /tmp/check-style.$$ | sed -E 's/:[0-9]+:[0-9]+: .*//' | sort -u |
    sed 's/^/check-style: not formatted: /'
  rm -f /tmp/check-style.$$
  echo "check-style: run clang-format -i on the files above"
  exit 1
fi
rm -f /tmp/check-style.$$
if grep -nE '\bm_[a-zA-Z]\w*' "${files[@]}"; then
  echo "check-style: members are named with a trailing underscore (name_), not m_name"
  exit 1
fi
echo "check-style: ${#files[@]} files formatted, one member-naming scheme"
