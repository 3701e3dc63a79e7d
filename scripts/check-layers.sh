#!/usr/bin/env bash
# Fails on an include under src/ that the layer graph in src/layers.txt does not
# allow (a folder reaching up or sideways), and on an operating-system or
# third-party header included outside src/platform.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A uses
folders=()
while IFS= read -r line; do
  [[ $line =~ ^([a-z]+):(.*)$ ]] || continue
  folders+=("${BASH_REMATCH[1]}")
  uses[${BASH_REMATCH[1]}]=" ${BASH_REMATCH[1]} ${BASH_REMATCH[2]} "
done < src/layers.txt

# Headers that belong to the platform layer alone: POSIX and Win32 system
# headers and the libraries the platform backends are built on.
platform_only='^(sys|netinet|arpa|net|linux|asm|bits|curl|unicode)/|^(unistd|poll|pthread|fcntl|netdb|dlfcn|signal|sched|semaphore|ifaddrs|termios|windows|winsock2|ws2tcpip|winhttp|objbase|mmsystem|msxml[0-9]*|pugixml|pugiconfig)\.h(pp)?$'

failures=0
for folder in src/*/; do
  folder=${folder%/}
  name=${folder#src/}
  if [[ -z ${uses[$name]+set} ]]; then
    echo "check-layers: $folder is not listed in src/layers.txt"
    failures=$((failures + 1))
    continue
  fi
  while IFS= read -r hit; do
    file=${hit%%:*}
    rest=${hit#*:}
    lineno=${rest%%:*}
    header=${rest#*:}
    if [[ $header =~ ^\"([a-z_]+)/ ]]; then
      target=${BASH_REMATCH[1]}
      [[ $target == fennocap ]] && continue
      if [[ -n ${uses[$target]+set} && ${uses[$name]} != *" $target "* ]]; then
        echo "check-layers: $file:$lineno: $name may not include $target ($header)"
        failures=$((failures + 1))
      fi
    elif [[ $header =~ ^\<([^>]+)\> && $name != platform ]]; then
      if [[ ${BASH_REMATCH[1]} =~ $platform_only ]]; then
        echo "check-layers: $file:$lineno: $header belongs in src/platform"
        failures=$((failures + 1))
      fi
    fi
  done < <(grep -HnoE '^\s*#\s*include\s*[<"][^">]+[">]' "$folder"/*.h "$folder"/*.cpp 2>/dev/null |
           sed -E 's/:[[:space:]]*#[[:space:]]*include[[:space:]]*/:/')
done

if ((failures)); then
  echo "check-layers: $failures include(s) break the layer graph"
  exit 1
fi
echo "check-layers: ${#folders[@]} folders, every include follows src/layers.txt"
