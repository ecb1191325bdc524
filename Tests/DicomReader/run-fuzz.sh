#!/usr/bin/env bash
# Runs the DICOM reader fuzz target on seeds made here with the dcmtk and GDCM tools: a fixed
# seed and a fixed number of runs (bounded in time as well) so CI explores the same inputs.
set -euo pipefail
fuzzer="$1"
work="$2"
rm -rf "$work"
mkdir -p "$work/corpus" "$work/make"
cd "$work/make"

head -c 256 /dev/zero | tr '\0' '\x11' > pixels.raw
cat > grey.dump <<DUMP
(0008,0016) UI [1.2.840.10008.5.1.4.1.1.2]
(0008,0018) UI [1.2.3.4.1]
(0008,0060) CS [CT]
(0008,103e) LO [Fuzz seed]
(0018,0050) DS [1.5]
(0020,000e) UI [1.2.3.4]
(0020,0013) IS [1]
(0020,0032) DS [0\0\7.5]
(0020,0037) DS [1\0\0\0\1\0]
(0028,0002) US 1
(0028,0004) CS [MONOCHROME2]
(0028,0008) IS [2]
(0028,0010) US 8
(0028,0011) US 8
(0028,0030) DS [0.5\0.5]
(0028,0100) US 16
(0028,0101) US 12
(0028,0102) US 11
(0028,0103) US 0
(0028,1050) DS [40]
(0028,1051) DS [400]
(0028,1052) DS [-1024]
(0028,1053) DS [1]
(5200,9229) SQ (Sequence with undefined length #=1)
(fffe,e000) na (Item with undefined length #=1)
(0028,9110) SQ (Sequence with undefined length #=1)
(fffe,e000) na (Item with undefined length #=1)
(0028,0030) DS [0.25\0.3]
(fffe,e00d) na (ItemDelimitationItem)
(fffe,e0dd) na (SequenceDelimitationItem)
(fffe,e00d) na (ItemDelimitationItem)
(fffe,e0dd) na (SequenceDelimitationItem)
(7fe0,0010) OW =pixels.raw
DUMP
sed -e 's/(0028,0008) IS \[2\]/(0028,0008) IS [1]/' grey.dump > single.dump
head -c 128 pixels.raw > half.raw
sed -e 's/=pixels.raw/=half.raw/' single.dump > single2.dump
for i in $(seq 0 383); do printf "\\x$(printf %02x $(( (i * 37) % 256 )))"; done > colour.raw
cat > colour.dump <<DUMP
(0008,0016) UI [1.2.840.10008.5.1.4.1.1.7]
(0008,0018) UI [1.2.3.4.2]
(0008,0060) CS [OT]
(0018,6011) SQ (Sequence with undefined length #=1)
(fffe,e000) na (Item with undefined length #=4)
(0018,6024) US 3
(0018,6026) US 3
(0018,602c) FD 0.01
(0018,602e) FD 0.02
(fffe,e00d) na (ItemDelimitationItem)
(fffe,e0dd) na (SequenceDelimitationItem)
(0020,000e) UI [1.2.3.5]
(0028,0002) US 3
(0028,0004) CS [RGB]
(0028,0006) US 0
(0028,0010) US 8
(0028,0011) US 16
(0028,0100) US 8
(0028,0101) US 8
(0028,0102) US 7
(0028,0103) US 0
(7fe0,0010) OB =colour.raw
DUMP
dump2dcm -q +te grey.dump "$work/corpus/explicit.dcm"
dump2dcm -q +ti single2.dump "$work/corpus/implicit.dcm"
dump2dcm -q +te single2.dump single.dcm
dump2dcm -q +te colour.dump "$work/corpus/colour.dcm"
dcmcjpeg -q "$work/corpus/explicit.dcm" "$work/corpus/jpeg-lossless.dcm"
dcmcjpeg -q +eb "$work/corpus/colour.dcm" "$work/corpus/jpeg-baseline.dcm"
dcmcjpls -q "$work/corpus/explicit.dcm" "$work/corpus/jpeg-ls.dcm"
dcmcrle -q "$work/corpus/explicit.dcm" "$work/corpus/rle.dcm"
dcmcrle -q "$work/corpus/colour.dcm" "$work/corpus/rle-colour.dcm"
gdcmconv --j2k single.dcm "$work/corpus/jpeg2000.dcm"
gdcmconv --j2k "$work/corpus/colour.dcm" "$work/corpus/jpeg2000-colour.dcm"

# Seeds for the file walk (mode 0): each file behind a zero byte.
for f in "$work"/corpus/*.dcm; do
  { printf '\x00'; cat "$f"; } > "$f.seed" && mv "$f.seed" "$f"
done

cd "$work"
exec "$fuzzer" -seed=1 -runs="${KORVESSA_FUZZ_RUNS:-400000}" -max_total_time="${KORVESSA_FUZZ_SECONDS:-45}" \
  -rss_limit_mb=2048 -timeout=10 -detect_leaks=0 -artifact_prefix="$work/" -print_final_stats=1 corpus
