# Sourced, not run. apt_source_init DIR: an apt configuration of our own in
# DIR for fetching Debian source packages: the system's own sources, each
# turned into a deb-src entry, with lists and caches inside DIR, so that
# nothing of the system's apt state changes. Leaves in the array apt_options
# what every apt-get and apt-cache call needs to use it, and returns the
# status of the lists' update (its output is in DIR/update.log).

apt_source_init() {
    local apt="$1"
    rm -rf "$apt"
    mkdir -p "$apt/lists/partial" "$apt/parts" "$apt/cache/archives/partial"

    local list parts
    eval "$(apt-config shell list Dir::Etc::SourceList/f parts Dir::Etc::SourceParts/d)"
    : >"$apt/sources.list"
    local file
    for file in "$list" "$parts"*.list; do
        [[ -f "$file" ]] || continue
        sed -nE 's/^[[:space:]]*deb(-src)?[[:space:]]+/deb-src /p' "$file" >>"$apt/sources.list"
    done
    for file in "$parts"*.sources; do
        [[ -f "$file" ]] || continue
        sed -E 's/^Types:.*/Types: deb-src/I' "$file" >"$apt/parts/$(basename "$file")"
    done

    apt_options=(
        -o Dir::Etc::SourceList="$apt/sources.list"
        -o Dir::Etc::SourceParts="$apt/parts"
        -o Dir::State::Lists="$apt/lists"
        -o Dir::Cache="$apt/cache"
        -o APT::Sandbox::User="$(id -un)"
    )
    apt-get "${apt_options[@]}" -q update >"$apt/update.log" 2>&1
}
