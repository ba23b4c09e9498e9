# Fetches and unpacks Debian source packages into a folder, with apt's lists and downloads kept
# in that folder (the system's own sources turned into deb-src), so the system's apt state is
# never touched. Sourced by the set-up scripts:
#   deb_sources <folder> <package/suite>...
deb_sources() {
  local dir=$1
  shift
  local apt_root="$dir/apt" f
  mkdir -p "$apt_root/sources.list.d" "$apt_root/lists/partial" "$apt_root/cache/archives/partial"
  shopt -s nullglob
  for f in /etc/apt/sources.list.d/*.sources; do
    sed -E 's/^Types:.*/Types: deb-src/' "$f" >"$apt_root/sources.list.d/$(basename "$f")"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] && sed -nE 's/^deb[[:space:]]/deb-src /p' "$f" >"$apt_root/sources.list.d/$(basename "$f").list"
  done
  shopt -u nullglob
  local apt_opts=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$apt_root/sources.list.d"
    -o "Dir::State::Lists=$apt_root/lists" -o "Dir::Cache=$apt_root/cache" -o "Debug::NoLocking=1"
    -o "APT::Sandbox::User=root")
  apt-get "${apt_opts[@]}" -qq update
  (cd "$dir" && apt-get "${apt_opts[@]}" -qq source "$@" >"$dir/source.log" 2>&1) || {
    cat "$dir/source.log" >&2
    return 1
  }
}
