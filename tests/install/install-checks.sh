# Sourced by the install tests: checks of an installed Mistvale, given its prefix ($root: a scratch
# prefix, the root of an unpacked package plus /usr, or /usr itself). Each check prints what it
# found; a failed one prints a FAIL line and counts in $failures, so one run names every fault.
# Expects $work (a scratch folder of the test's own) and $version to be set.

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }

uri="https://mistvale.audio/plugins/mistvale"
app_id="audio.mistvale.Mistvale"
preset_names=("Init" "Endless Shimmer Pad" "Frozen Spectra" "Glitch Stutter" "Octave Choir" "Reverse Swells")

# Fails the test at once when a tool it needs is missing.
require_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (run scripts/setup.sh --tests)"; exit 1; }
  done
}

# The files under $1, relative to it, against the list in $2 (one path a line, # for comments).
check_file_list() {
  local tree="$1" expected="$2"
  (cd "$tree" && find . -type f -o -type l) | sed 's|^\./||' | LC_ALL=C sort >"$work/found-files.txt"
  grep -v '^#' "$expected" | LC_ALL=C sort >"$work/expected-files.txt"
  if cmp -s "$work/expected-files.txt" "$work/found-files.txt"; then
    ok "the $(wc -l <"$work/found-files.txt") files installed are the expected ones"
  else
    fail "the installed files differ from the expected list (< missing, > not expected):"
    diff "$work/expected-files.txt" "$work/found-files.txt" | grep '^[<>]' | sed 's/^/  /'
  fi
}

# Runs a command with a time limit, a home of the test's own and no display; output in $work/out.txt.
run_bounded() {
  env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
    timeout 120 "$@" >"$work/out.txt" 2>"$work/err.txt"
}

# One version everywhere: both programs, the manual pages, the AppStream release, and what the
# plug-ins tell hosts (the LV2's description; the VST3 as Ardour's scanner reads it).
check_versions() {
  local page text
  mkdir -p "$work/home"
  run_bounded "$root/bin/mistvale-cli" --version && [ "$(cat "$work/out.txt")" = "mistvale-cli $version" ] \
    || fail "mistvale-cli --version says '$(cat "$work/out.txt" "$work/err.txt")', not mistvale-cli $version"
  run_bounded "$root/bin/mistvale" --version && [ "$(cat "$work/out.txt")" = "mistvale $version" ] \
    || fail "mistvale --version says '$(cat "$work/out.txt" "$work/err.txt")', not mistvale $version"
  for page in "$root"/share/man/man1/mistvale*; do
    zcat -f "$page" | head -n 1 | grep -qF "\"Mistvale $version\"" || fail "$(basename "$page") does not name version $version"
  done
  grep -qF "<release version=\"$version\"" "$root/share/metainfo/$app_id.metainfo.xml" \
    || fail "the AppStream file's release is not $version"
  text="$(tr -d '\n\t ' <"$root/lib/lv2/Mistvale.lv2/dsp.ttl")"
  [[ $text == *"doap:revision\"$version\""* ]] || fail "the LV2 does not give its revision as $version"
  local minor="${version#*.}"
  minor="${minor%%.*}"
  [[ $text == *"lv2:minorVersion$minor;"* ]] || fail "the LV2's minor version is not $minor"

  # Ardour's scanner, in a home of its own, reads what the VST3's factory says of itself.
  mkdir -p "$work/scan-home"
  HOME="$work/scan-home" XDG_CACHE_HOME="$work/scan-home/.cache" LD_LIBRARY_PATH=/usr/lib/ardour7 \
    timeout 120 /usr/lib/ardour7/ardour-vst3-scanner "$root/lib/vst3/Mistvale.vst3" >"$work/scan.log" 2>&1 \
    || fail "Ardour's VST3 scanner failed on the installed VST3: $(tail -n 3 "$work/scan.log")"
  if grep -qs "version=\"$version\"" "$work"/scan-home/.cache/ardour7/vst/*.v3i; then
    ok "mistvale-cli, mistvale, the manual pages, the AppStream file, the LV2 and the VST3 all say $version"
  else
    fail "the VST3 does not report version $version to Ardour's scanner"
  fi
}

# The desktop entry, the icon it names and the AppStream file, as the desktop's own tools see them.
check_desktop_files() {
  local entry="$root/share/applications/$app_id.desktop" exec icon size
  if desktop-file-validate "$entry" >"$work/desktop.txt" 2>&1 && [ ! -s "$work/desktop.txt" ]; then
    ok "desktop-file-validate passes"
  else
    fail "desktop-file-validate: $(cat "$work/desktop.txt")"
  fi
  grep -qx 'Categories=AudioVideo;Audio;' "$entry" || fail "the desktop entry is not in the Audio category"
  # Exec names the program by name (found on PATH) or, for a per-user install, in full.
  exec="$(sed -n 's/^Exec=//p' "$entry")"
  case "$exec" in
    /*) [ -x "$exec" ] || fail "the desktop entry starts $exec, which is not there" ;;
    *) [ -x "$root/bin/$exec" ] || fail "the desktop entry starts '$exec', which is not in bin/" ;;
  esac
  icon="$(sed -n 's/^Icon=//p' "$entry")"
  [ -f "$root/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "the icon $icon has no SVG"
  for size in 32 48 64 128 256; do
    [ "$(identify -format '%w %h' "$root/share/icons/hicolor/${size}x$size/apps/$icon.png" 2>/dev/null)" = "$size $size" ] \
      || fail "the ${size}x$size icon is missing or not $size pixels square"
  done
  # The icon is drawn in the editor's colours: its background, accent and grains are all there.
  local png="$root/share/icons/hicolor/256x256/apps/$icon.png" colour count
  for colour in 14171C 36D1C4 E85AD0; do
    count="$(convert "$png" -alpha off -fill black +opaque "#$colour" -fill white -opaque "#$colour" \
      -format '%[fx:int(mean*w*h+0.5)]' info: 2>/dev/null || echo 0)"
    [ "$count" -ge 200 ] || fail "the 256-pixel icon has only $count pixels of #$colour"
  done

  if appstreamcli validate --no-net "$root/share/metainfo/$app_id.metainfo.xml" >"$work/appstream.txt" 2>&1 \
    && appstreamcli validate-tree --no-net "$root" >>"$work/appstream.txt" 2>&1; then
    ok "appstreamcli validate and validate-tree pass"
  else
    fail "appstreamcli: $(cat "$work/appstream.txt")"
  fi
  grep -qF "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$root/share/metainfo/$app_id.metainfo.xml" \
    || fail "the AppStream file does not launch the desktop entry"
}

# The options a help text lists: every -x and --xx at the start of one of its "Options:" lines.
help_options() {
  awk '/^Options:/ { on = 1; next } on && /^[^ ]/ { on = 0 } on' | grep -oE '^ +(-[a-zA-Z], )?--?[a-zA-Z][a-zA-Z-]*' \
    | grep -oE -- '--?[a-zA-Z][a-zA-Z-]*' || true
}

# The commands a help text lists in its "Commands:" block.
help_commands() {
  awk '/^Commands:/ { on = 1; next } on && !/^  [a-z]/ { on = 0 } on { print $1 }'
}

# Both manual pages render without a warning, and say what --help says: every command and option
# the programs' help lists is in the page, and every option the page names is one the program takes.
check_manual_pages() {
  local program page rendered options command commands
  for program in mistvale mistvale-cli; do
    page="$(ls "$root/share/man/man1/$program.1"*)"
    rendered="$work/$program.man.txt"
    if ! LC_ALL=C.UTF-8 MANWIDTH=400 timeout 60 man --warnings -l "$page" >"$rendered" 2>"$work/man-warnings.txt" \
      || [ -s "$work/man-warnings.txt" ] || ! grep -q '^SYNOPSIS' "$rendered"; then
      fail "man -l $page: $(cat "$work/man-warnings.txt")"
      continue
    fi

    run_bounded "$root/bin/$program" --help || fail "$program --help fails"
    cp "$work/out.txt" "$work/$program.help.txt"
    commands=""
    if [ "$program" = mistvale-cli ]; then
      commands="$(help_commands <"$work/$program.help.txt")"
      [ -n "$commands" ] || fail "mistvale-cli --help lists no commands"
      for command in $commands; do
        run_bounded "$root/bin/$program" "$command" --help || fail "mistvale-cli $command --help fails"
        cat "$work/out.txt" >>"$work/$program.help.txt"
        grep -qE "^ +$command( |$)" "$rendered" || fail "the $program page does not describe the command $command"
      done
    fi
    options="$(help_options <"$work/$program.help.txt" | sort -u)"
    for option in $options; do
      grep -qE -- "(^|[^a-zA-Z0-9-])$option([^a-zA-Z0-9-]|$)" "$rendered" || fail "the $program page leaves out $option"
    done
    for option in $(grep -oE -- "(^|[^a-zA-Z0-9-])--?[a-zA-Z][a-zA-Z-]*" "$rendered" | grep -oE -- '--?[a-zA-Z][a-zA-Z-]*' | sort -u); do
      grep -qxF -- "$option" <<<"$options" || fail "the $program page names $option, which $program --help does not list"
    done
    ok "$program's manual page renders and names the $(wc -w <<<"$commands") commands and $(wc -w <<<"$options") options of its --help"
  done
}

# The completion, loaded the way bash-completion loads it, offers the commands, each command's
# options, the factory presets after --preset, and parameter IDs and choices after --set.
check_completion() {
  local script="$root/share/bash-completion/completions/mistvale-cli"
  [ -f /usr/share/bash-completion/bash_completion ] || { fail "bash-completion is not installed"; return; }
  local commands
  commands="$(run_bounded "$root/bin/mistvale-cli" --help && help_commands <"$work/out.txt" | sort | tr '\n' ' ')"
  : >"$work/completion-options.txt"
  for command in $commands; do
    run_bounded "$root/bin/mistvale-cli" "$command" --help
    printf '%s %s\n' "$command" "$(help_options <"$work/out.txt" | sort -u | tr '\n' ' ')" >>"$work/completion-options.txt"
  done
  timeout 60 bash -c '
    source /usr/share/bash-completion/bash_completion
    source "$1"
    # Outside a real completion compopt has nothing to set.
    compopt() { :; }
    offer() {
      COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
      COMP_LINE="${COMP_WORDS[*]}"; COMP_POINT=${#COMP_LINE}; COMPREPLY=()
      _mistvale_cli mistvale-cli
      # What the shell would put on the line, unescaped, one a line and sorted.
      local word; for word in "${COMPREPLY[@]}"; do eval "printf \"%s\\n\" $word"; done | LC_ALL=C sort
    }
    expect() { # WHAT EXPECTED(lines) WORDS...
      local what="$1" expected="$2"; shift 2
      local got; got="$(offer "$@")"
      if [ "$got" = "$(printf "%s\n" "$expected" | LC_ALL=C sort)" ]; then echo "ok: completion offers $what"
      else echo "FAIL: completion of \"$*\" offers [$(echo $got)], not [$(echo $expected)]"; fi
    }
    expect "the commands" "$(tr " " "\n" <<<"$2" | grep .)" mistvale-cli ""
    expect "the six presets after --preset" "$3" mistvale-cli render --preset ""
    expect "presets by the start of their name, in any case" "Endless Shimmer Pad" mistvale-cli render --preset "end"
    expect "parameter IDs after --set" "$(printf "grainShape=\ngrainSize=")" mistvale-cli render --set gr
    expect "a choice parameter'"'"'s choices" "$(printf "freezeMode=Off\nfreezeMode=Spectral\nfreezeMode=Time")" mistvale-cli render --set freezeMode=
    expect "choices with spaces in --at" "1:scanRate=8 bars" mistvale-cli render --at 1:scanRate=8
    expect "the actions of state" "$(printf "save\nshow")" mistvale-cli state ""
    expect "the values --bits takes" "$(printf "16\n24\n32f")" mistvale-cli render --bits ""
    while read -r command options; do
      # A command with actions offers each action its own options.
      got=" $(offer mistvale-cli $command - | tr "\n" " ") "
      [ "$command" = state ] && got=" $({ offer mistvale-cli state save -; offer mistvale-cli state show -; } | tr "\n" " ") "
      [ "$command" = preset ] && got=" $(offer mistvale-cli preset save - | tr "\n" " ") "
      for option in $options; do
        [[ $got == *" $option "* ]] || echo "FAIL: completion of \"mistvale-cli $command -\" leaves out $option"
      done
    done <"$4"
    echo "ok: completion offers every option of every command'"'"'s help"
  ' check "$script" "$commands" "$(printf '%s\n' "${preset_names[@]}")" "$work/completion-options.txt" >"$work/completion.txt" 2>&1 \
    || echo "FAIL: the completion script failed to run" >>"$work/completion.txt"
  cat "$work/completion.txt"
  failures=$((failures + $(grep -c '^FAIL' "$work/completion.txt" || true)))
}

# The installed programs work from where they are, with nothing of the build: no search path into
# it, no file naming it, every symbol bound when loaded, and a render from the installed mistvale-cli
# equal, byte for byte, to one from the build's ($1). The app answers without a display and refuses
# what it does not take.
check_programs() {
  local build_cli="$1" build_dir="$2" source_dir="$3" file hits
  for file in "$root/bin/mistvale" "$root/bin/mistvale-cli" "$root/lib/lv2/Mistvale.lv2/libMistvale.so" \
    "$root/lib/vst3/Mistvale.vst3/Contents/x86_64-linux/Mistvale.so"; do
    readelf -d "$file" | grep -qE 'RPATH|RUNPATH' && fail "$file has a library search path: $(readelf -d "$file" | grep -E 'RPATH|RUNPATH')"
    # Linked with -z now: every symbol bound at load time (DT_FLAGS BIND_NOW, or NOW in DT_FLAGS_1).
    readelf -d "$file" | grep -qE '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).* NOW' \
      || fail "$file is not linked for immediate binding (no BIND_NOW): $(readelf -d "$file" | grep -E 'FLAGS' | tr -s ' ')"
  done
  hits="$(grep -rlF -e "$build_dir" -e "$source_dir" "$root" 2>/dev/null || true)"
  [ -z "$hits" ] || fail "installed files name the build or source folder: $hits"

  mkdir -p "$work/render" "$work/home"
  local args=(render --demo --preset "Frozen Spectra" --set freezeMode=Off --at 2:freezeMode=Spectral -y -q)
  (cd "$work/render" && env -i PATH=/usr/bin:/bin HOME="$work/home" timeout 120 "$root/bin/mistvale-cli" \
    "${args[0]}" "${args[1]}" installed.wav "${args[@]:2}") || fail "the installed mistvale-cli cannot render"
  timeout 120 "$build_cli" "${args[0]}" "${args[1]}" "$work/render/built.wav" "${args[@]:2}" || fail "the build's mistvale-cli cannot render"
  if [ -s "$work/render/installed.wav" ] && cmp -s "$work/render/installed.wav" "$work/render/built.wav"; then
    ok "the installed mistvale-cli renders, byte for byte as the build's"
  else
    fail "the installed mistvale-cli's render differs from the build's"
  fi

  rm -rf "$work/home"
  mkdir -p "$work/home"
  run_bounded "$root/bin/mistvale" --help && grep -q -- '--version' "$work/out.txt" || fail "mistvale --help fails without a display"
  local status=0
  run_bounded "$root/bin/mistvale" --no-such-option || status=$?
  [ "$status" -eq 2 ] && grep -q "unknown option '--no-such-option'" "$work/err.txt" \
    || fail "mistvale --no-such-option exits with $status: $(cat "$work/err.txt")"
  [ -z "$(ls -A "$work/home")" ] || fail "mistvale --help or a refused option wrote into the home: $(ls -A "$work/home")"
}

# The plug-ins as hosts find them: lilv lists the LV2 and its six presets (from the folders in $1,
# or from its default ones when $1 is empty, with the home $3), and the six VST3 presets are in the
# folder $2.
check_plugins() {
  local lv2_path="$1" vst3_presets="$2" home="${3:-$work/home}" name
  local -a env_args=(env -u LV2_PATH HOME="$home")
  [ -n "$lv2_path" ] && env_args=(env LV2_PATH="$lv2_path" HOME="$home")
  mkdir -p "$home"
  if "${env_args[@]}" timeout 60 lv2ls | grep -qxF "$uri"; then
    ok "lv2ls lists $uri${lv2_path:+ (LV2_PATH=$lv2_path)}"
  else
    fail "lv2ls does not list $uri${lv2_path:+ (LV2_PATH=$lv2_path)}"
  fi
  "${env_args[@]}" timeout 60 lv2info "$uri" 2>&1 \
    | awk '/Presets:/ { on = 1; next } on && /^[ \t]*$/ { on = 0 } on { sub(/^[ \t]+/, ""); print }' >"$work/lv2-presets.txt" \
    || true # a missing plug-in is named below
  for name in "${preset_names[@]}"; do
    grep -qxF "$name" "$work/lv2-presets.txt" || fail "lv2info lists no LV2 preset $name"
    [ -f "$vst3_presets/$name.vstpreset" ] || fail "no VST3 preset $vst3_presets/$name.vstpreset"
  done
  [ "$(ls "$vst3_presets" | wc -l)" -eq ${#preset_names[@]} ] || fail "$vst3_presets holds other files: $(ls "$vst3_presets")"
  ok "the LV2 lists the six presets, and the six VST3 presets are in $vst3_presets"
}
