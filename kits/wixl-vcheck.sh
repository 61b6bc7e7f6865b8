#!/bin/sh
# wixl-vcheck.sh: builds a WiX v3 package that includes vcheck.wxi with wixl
# (msitools), which does not take three parts of the kit's module component:
# its Permanent="yes", its RemoveFile and its <Condition>. Without them the
# package would install the module on every answer, over a newer one, and
# remove it on uninstall. The script builds the package without them, then
# writes them into its tables with msibuild: the component's condition and
# its Permanent attribute (16), and the RemoveFile row. The package reaches
# OUTPUT.msi only complete.
#
#   sh wixl-vcheck.sh PACKAGE.wxs OUTPUT.msi [WIXL_OPTION...]
#
# In the release archive's examples/wix, with korlam.nlm and x86/vcheckca.dll
# beside korlam.wxs:   sh ../../wixl-vcheck.sh korlam.wxs korlam.msi
# and -a x64 after them for x64/vcheckca.dll. wixl's options (-a, -D, -I)
# follow the two names; wixl reads the sources from the current folder.
# VCheck takes every layout Windows Installer takes, but wixl 0.101 builds
# one: with EmbedCab="no" it names the cabinet and writes none, and it
# ignores Compressed="no"; such a package needs its media laid out by hand.
set -eu

me=wixl-vcheck.sh
if [ "$#" -lt 2 ]; then
  echo "usage: sh $me PACKAGE.wxs OUTPUT.msi [WIXL_OPTION...]" >&2
  exit 2
fi
source=$1
output=$2
shift 2
# A name that starts with "-" is never read as an option.
case $source in -*) source=./$source ;; esac
case $output in -*) output=./$output ;; esac

# Beside the output, so that the finished package is renamed into place in
# one step, never copied across volumes where a cut-off run would leave part.
work=$(mktemp -d "$(dirname -- "$output")/.wixl-vcheck.XXXXXX")
trap 'rm -rf -- "$work"' EXIT
trap 'exit 1' HUP INT TERM

# The kit's lines as wixl's preprocessor writes them out.
component='<Component Id="VCheckModule" Guid="0B7E5D2C-8A41-4F63-B1D9-5E2A7C4F9036" Permanent="yes">'
removal='<RemoveFile Id="VCheckOlderKorlamNlm" Name="korlam.nlm" On="install"/>'
condition='<Condition>VCHECK_RESULT = "1"</Condition>'

wixl -E "$@" -- "$source" > "$work/package.wxs"
for line in "$component" "$removal" "$condition"; do
  found=$(grep -c -F -- "$line" "$work/package.wxs" || true)
  if [ "$found" != 1 ]; then
    echo "$me: $source gives the kit's line $line $found times; include this release's vcheck.wxi once" >&2
    exit 1
  fi
done
grep -v -F -e "$removal" -e "$condition" -- "$work/package.wxs" |
  sed 's/^\( *<Component Id="VCheckModule" [^>]*\) Permanent="yes">$/\1>/' > "$work/wixl.wxs"
wixl "$@" -o "$work/package.msi" -- "$work/wixl.wxs"

attributes=$(msiinfo export "$work/package.msi" Component |
  awk -F '\t' '$1 == "VCheckModule" { print $4 }')
case $attributes in
  '' | *[!0-9]*)
    echo "$me: wixl wrote no component VCheckModule" >&2
    exit 1 ;;
esac
msibuild "$work/package.msi" -q "UPDATE \`Component\` SET \`Condition\` = 'VCHECK_RESULT = \"1\"', \`Attributes\` = $((attributes | 16)) WHERE \`Component\` = 'VCheckModule'"
msibuild "$work/package.msi" -q "INSERT INTO \`RemoveFile\` (\`FileKey\`, \`Component_\`, \`FileName\`, \`DirProperty\`, \`InstallMode\`) VALUES ('VCheckOlderKorlamNlm', 'VCheckModule', 'korlam.nlm', 'VCheckSystemDir', 1)"
mv -f -- "$work/package.msi" "$output"
