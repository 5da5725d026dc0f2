#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# dfu-util_simulator.sh - stands in for dfu-util 0.11 talking to the STM32 system boot-loader of a
# Lumetra device, so that lumetra-upgrade can run its whole flow without hardware.
#
# Usage:
#   dfu-util_simulator.sh --dfu-util-command NAME [--fast-progress] [dfu-util arguments ...]
#   dfu-util_simulator.sh --help
#
#   NAME is list, version, upload_OTP, upload_FW, download_FW or setup_prepared_config; the
#   dfu-util arguments follow as the program passes them to the real tool, for example
#   "--dfu-util-command upload_OTP -d 0483 -a 2 -s 0x1FFF7800:512 -U uploaded_OTP.bin".
#   "--fast-progress" leaves out the pauses that make transfers take as long as real ones.
#   "setup_prepared_config CONFIG" installs one of the configurations below (exit 2 if unknown).
#   "-S SERIAL" (or "-S SERIAL,SERIAL_DFU") sees only the boot-loader with that serial, as dfu-util
#   does: a command for a board that is not attached fails with "No DFU capable USB device available".
#
# Prepared configurations:
#   m4_old_firmware    Lumetra M4 carrying the older firmware 2.0.3 (the default)
#   m4_current         Lumetra M4 already carrying the embedded firmware
#   m4_erased_flash    Lumetra M4 with a valid OTP record but erased flash
#   blank_otp          a fresh board: blank OTP and erased flash
#   other_product      a Lumetra M30 (product type 30) with its own firmware 1.4.2
#   no_device          no boot-loader attached
#   two_devices        two Lumetra M4 boot-loaders attached at once
#   identify_fails     Lumetra M4 whose memory cannot be read (uploads fail)
#   download_fails     Lumetra M4 whose flash cannot be erased (downloads fail)
#   readback_differs   Lumetra M4 that stores one byte of a downloaded image wrongly
#   readback_fails     Lumetra M4 whose flash cannot be read back whole (longer uploads fail)
#
# Environment:
#   LUMETRA_SIMULATOR_STATE   state directory; default ${TMPDIR:-/tmp}/lumetra-dfu-simulator-<uid>
#   LUMETRA_SIM_FIRMWARE      raw image that m4_current carries; default the build tree's
#                             software/resources/firmware.bin in ../build beside this folder
#   LUMETRA_SIM_REAPPEAR_MS   how long the device stays away after a download with "leave"
#                             (default 3000 ms, 500 ms with --fast-progress)
#   LUMETRA_SIM_UPLOAD_MS     how long an upload of more than one transfer takes, such as the
#                             read-back of an image (default 10 ms per 2 KiB; none with --fast-progress)
#
# The state directory holds the simulated hardware: "serials" (one line per attached boot-loader),
# "otp.bin" (the OTP block), "flash.bin" (the stored image; flash beyond it reads 0xFF), "fault",
# "devnum", "config" and, after a download, "left_at" (when the device left, in microseconds).
# Only bash and coreutils are used.

set -u
set -o pipefail
export LC_ALL=C

readonly program_name=dfu-util_simulator.sh
readonly script_path=${BASH_SOURCE[0]}

# sysexits.h values, as dfu-util uses them
readonly EX_USAGE=64 EX_NOINPUT=66 EX_SOFTWARE=70 EX_CANTCREAT=73 EX_IOERR=74

readonly flash_base=$((0x08000000)) flash_end=$((0x08100000))
readonly otp_base=$((0x1FFF7800)) otp_end=$((0x1FFF7A00))
readonly transfer_size=2048

readonly alt_names=(
    "@Internal Flash  /0x08000000/04*016Kg,01*064Kg,07*128Kg"
    "@Option Bytes  /0x1FFFC000/01*016 e"
    "@OTP Memory /0x1FFF7800/01*512 e,01*016 e"
    "@Device Feature/0xFFFF0000/01*004 e"
)

fast_progress=0
state=""

# ---------------------------------------------------------------------------------------------
# Output in dfu-util's words

print_banner()
{
    printf '%s\n' "dfu-util 0.11" "" \
        "Copyright 2005-2009 Weston Schmidt, Harald Welte and OpenMoko Inc." \
        "Copyright 2010-2021 Tormod Volden and Stefan Schmidt" \
        "This program is Free Software and has ABSOLUTELY NO WARRANTY" \
        "Please report bugs to http://sourceforge.net/p/dfu-util/tickets/" ""
}

# dfu-util reports errors on stderr with its name in front (err/errx/warnx).
tool_error()
{
    printf 'dfu-util: %s\n' "$1" >&2
}

fail()
{
    tool_error "$2"
    exit "$1"
}

usage()
{
    local line
    while IFS= read -r line; do
        [[ $line == "#!"* ]] && continue
        [[ $line == "#"* ]] || break
        line=${line#\#}
        printf '%s\n' "${line# }"
    done < "$script_path"
}

configuration_names()
{
    local line names=() listing=0
    while IFS= read -r line; do
        if [[ $line == "# Prepared configurations:" ]]; then
            listing=1
        elif ((listing)); then
            [[ $line =~ ^#\ \ \ ([a-z0-9_]+)\  ]] || break
            names+=("${BASH_REMATCH[1]}")
        fi
    done < "$script_path"
    printf '%s\n' "${names[@]}"
}

# Like dfu_progress_bar(): a frame whenever the 25-step bar changes; "<desc> done." at the end.
progress_last=-1
progress()
{
    local desc=$1 current=$2 maximum=$3 steps bar
    ((maximum < current)) && maximum=$((current + 1))
    ((maximum == 0 && current == 0)) && maximum=1
    steps=$((25 * current / maximum))
    ((steps > 25)) && steps=25
    ((steps == progress_last)) && return
    progress_last=$steps
    printf -v bar '%*s' "$steps" ''
    bar=${bar// /=}
    printf -v bar '%-25s' "$bar"
    printf '\r%s\t[%s] %3d%% %12d bytes' "$desc" "$bar" $((100 * current / maximum)) "$current"
    ((steps == 25)) && printf '\n%s done.\n' "$desc"
    return 0
}

# Pause of total_ms spread over the given number of chunks; nothing with --fast-progress.
pause_per_chunk()
{
    local total_ms=$1 chunks=$2 ms seconds
    ((fast_progress)) && return
    ((chunks < 1)) && chunks=1
    ms=$((total_ms / chunks))
    printf -v seconds '%d.%03d' $((ms / 1000)) $((ms % 1000))
    ((ms > 0)) && sleep "$seconds"
    return 0
}

# ---------------------------------------------------------------------------------------------
# Byte helpers. No NUL byte can live in a bash variable, so data goes straight to stdout; the
# shell's own printf makes small amounts, because starting processes is what makes a call slow.

# repeat_byte HEX COUNT: COUNT bytes of the value HEX.
repeat_byte()
{
    local format
    (($2 > 0)) || return 0
    if (($2 > 65536)); then
        head -c "$2" /dev/zero | tr '\000' "\\$(printf '%03o' $((16#$1)))"
        return
    fi
    printf -v format '%*s' "$2" ''
    # shellcheck disable=SC2059 # the format is the escapes that make the bytes
    printf "${format// /\\x$1}"
}

ff_bytes()
{
    repeat_byte ff "$1"
}

zero_bytes()
{
    repeat_byte 00 "$1"
}

byte()
{
    local hex
    printf -v hex '%02x' "$(($1 & 0xFF))"
    # shellcheck disable=SC2059 # the format is the escape that makes the byte
    printf "\\x$hex"
}

# A 32-byte text field: the text (at most 31 bytes) and zero bytes after it.
text_field()
{
    local text=${1:0:31}
    printf '%s' "$text"
    zero_bytes $((32 - ${#text}))
}

# Sets the named variable to the size of a file (0 when it is missing).
file_size()
{
    local _size=0
    [[ -f $2 ]] && _size=$(stat -c %s -- "$2")
    printf -v "$1" '%d' "$_size"
}

# Firmware info block: begin marker, product word, name, revision, detail pairs, end marker.
info_block()
{
    local type=$1 name=$2 revision=$3
    shift 3
    printf '\x12\x47\x23\x01'
    byte "$type"
    printf '\xff\xff\xff'
    text_field "$name"
    text_field "$revision"
    while (($# >= 2)); do
        text_field "$1"
        text_field "$2"
        shift 2
    done
    printf '\x13\x47\x23\x01'
}

# A raw firmware image: vector table, the info block at 0x200 and some 32 KiB of code.
firmware_image()
{
    local ramp="" i hex
    printf '\x00\x00\x02\x20\x01\x04\x00\x08'
    printf '\x45\x04\x00\x08%.0s' {1..126}
    info_block "$@"
    for ((i = 0; i < 256; i++)); do
        printf -v hex '%02x' $(((i * 167 + 13) & 0xFF))
        ramp+="\\x$hex"
    done
    printf "$ramp%.0s" {1..128}
}

# OTP block of 512 bytes: one 16-byte record at offset 0 (marker, product word, production data).
otp_block()
{
    printf '\x11\x47\x23\x01'
    byte "$1"
    printf '\xff\xff\xff\x01\x00\x26\x03\x12\x00\x00\x00'
    ff_bytes $((512 - 16))
}

# ---------------------------------------------------------------------------------------------
# State

# Sets the named variable to the current time in microseconds.
now_us()
{
    local _now=${EPOCHREALTIME:-}
    if [[ -n $_now ]]; then
        _now=${_now//[.,]/}
    else
        _now=$(date +%s%6N)
    fi
    printf -v "$1" '%d' $((10#$_now))
}

print_now_us()
{
    local now
    now_us now
    echo "$now"
}

open_state()
{
    local shared=0
    if [[ -n ${LUMETRA_SIMULATOR_STATE:-} ]]; then
        state=$LUMETRA_SIMULATOR_STATE
    else
        state=${TMPDIR:-/tmp}/lumetra-dfu-simulator-$UID
        shared=1
    fi
    if [[ ! -e $state ]]; then
        (umask 077 && mkdir -p -- "$state") 2>/dev/null
    fi
    # Someone else's folder (or a planted link) in a shared temporary directory must not become
    # our device.
    if [[ ! -d $state || ! -O $state ]] || { ((shared)) && [[ -L $state ]]; }; then
        printf '%s: cannot use state directory %s\n' "$program_name" "$state" >&2
        exit $EX_SOFTWARE
    fi
    [[ -f $state/serials ]] || install_config m4_old_firmware
}

# read_state_value VARIABLE FILE DEFAULT: the first line of a state file, or the default.
read_state_value()
{
    local _value=$3
    [[ -f $state/$2 ]] && IFS= read -r _value < "$state/$2"
    printf -v "$1" '%s' "${_value:-$3}"
}

# read_state_number VARIABLE FILE DEFAULT: the first line of a state file as a decimal number, or the
# default when the file is missing or holds anything but up to 18 digits. State files are only data:
# their text never reaches an arithmetic expansion, which would run commands hidden in it.
read_state_number()
{
    local _text
    read_state_value _text "$2" "$3"
    [[ $_text =~ ^[0-9]{1,18}$ ]] || _text=$3
    printf -v "$1" '%d' $((10#$_text))
}

# write_state_file NAME COMMAND...: small files are rewritten in place.
write_state_file()
{
    local name=$1
    shift
    "$@" > "$state/$name"
}

# The flash content is replaced as a whole, and its size is noted beside it so that reads need
# not ask for it.
write_flash()
{
    local size
    "$@" > "$state/flash.new" || return
    file_size size "$state/flash.new"
    mv -f -- "$state/flash.new" "$state/flash.bin"
    echo "$size" > "$state/flash.size"
}

embedded_image()
{
    local candidate script_dir=.
    [[ $script_path == */* ]] && script_dir=${script_path%/*}
    for candidate in "${LUMETRA_SIM_FIRMWARE:-}" "$script_dir/../build/software/resources/firmware.bin"; do
        if [[ -n $candidate && -f $candidate && -r $candidate ]]; then
            cat -- "$candidate"
            return
        fi
    done
    firmware_image 36 "Lumetra M4 firmware" "2.1.0" "Build date" "2026-12-15" "Hardware" "M4 rev. C"
}

old_m4_image()
{
    firmware_image 36 "Lumetra M4 firmware" "2.0.3" "Build date" "2025-06-30" "Hardware" "M4 rev. C"
}

m30_image()
{
    firmware_image 30 "Lumetra M30 firmware" "1.4.2" "Build date" "2025-11-04" "Hardware" "M30 rev. B"
}

install_config()
{
    # Each configuration is its own board with its own serial, so that a running program takes a
    # newly installed one for another device and identifies it.
    local name=$1 serials otp=36 flash=old_m4_image fault=none
    case $name in
    m4_old_firmware) serials=3276376C3432 ;;
    m4_current) serials=2F5C37613530 flash=embedded_image ;;
    m4_erased_flash) serials=336037A23641 flash=: ;;
    blank_otp) serials=2063365B4D31 otp=blank flash=: ;;
    other_product) serials=3352374A3038 otp=30 flash=m30_image ;;
    no_device) serials="" ;;
    two_devices) serials=$'3276376C3432\n206A37794E53' ;;
    identify_fails) serials=31473A6E3239 fault=upload ;;
    download_fails) serials=35514D0C3146 fault=download ;;
    readback_differs) serials=2E6F38153333 fault=readback ;;
    readback_fails) serials=2A4B37D13837 fault=long_upload ;;
    *) return 2 ;;
    esac
    if [[ $otp == blank ]]; then
        write_state_file otp.bin ff_bytes 512
    else
        write_state_file otp.bin otp_block "$otp"
    fi
    write_flash "$flash"
    write_state_file fault echo "$fault"
    write_state_file devnum echo 5
    write_state_file config echo "$name"
    [[ -e $state/left_at ]] && rm -f -- "$state/left_at"
    # Written last: its presence marks a complete state.
    if [[ -n $serials ]]; then
        write_state_file serials echo "$serials"
    else
        write_state_file serials :
    fi
}

# id_matches GIVEN EXPECTED: a vendor or product ID of "-d" (hexadecimal, "*" or empty) matches.
id_matches()
{
    [[ -z $1 || $1 == "*" ]] && return 0
    [[ $1 =~ ^(0[xX])?[0-9a-fA-F]{1,8}$ ]] || return 1
    (($((16#${1#0[xX]})) == $2))
}

# The boot-loaders that dfu-util would find now, filtered by the "-d" and "-S" arguments.
attached_serials=()
find_devices()
{
    local serial wanted=""
    attached_serials=()
    # A boot-loader is in DFU mode: dfu-util compares its serial with the part after the comma.
    [[ -n $serial_filter ]] && wanted=${serial_filter#*,}
    if [[ -n $device_filter ]]; then
        local runtime=${device_filter%%,*} vendor product=""
        vendor=${runtime%%:*}
        [[ $runtime == *:* ]] && product=${runtime#*:}
        id_matches "$vendor" $((0x0483)) && id_matches "$product" $((0xdf11)) || return 0
    fi
    if [[ -f $state/left_at ]]; then
        local left_at delay_ms now
        read_state_number left_at left_at 0
        delay_ms=${LUMETRA_SIM_REAPPEAR_MS:-}
        [[ $delay_ms =~ ^[0-9]{1,9}$ ]] || delay_ms=$((fast_progress ? 500 : 3000))
        now_us now
        ((now < left_at + 10#$delay_ms * 1000)) && return 0
    fi
    while IFS= read -r serial; do
        [[ -z $serial ]] && continue
        [[ -n $wanted && $serial != "$wanted" ]] && continue
        attached_serials+=("$serial")
    done < "$state/serials"
}

# ---------------------------------------------------------------------------------------------
# dfu-util argument handling

device_filter=""
serial_filter=""
alt=""
dfuse_spec=""
upload_path=""
download_path=""
have_upload=0
have_download=0
positional=()

parse_tool_arguments()
{
    while (($#)); do
        local option=$1 value=""
        shift
        case $option in
        -d | --device | -a | --alt | -s | --dfuse-address | -U | --upload | -D | --download | -S | --serial | -p | --path | -c | --cfg | -i | --intf | -t | --transfer-size)
            (($#)) || { printf "dfu-util: option requires an argument -- '%s'\n" "${option#-}" >&2; exit $EX_USAGE; }
            value=$1
            shift
            ;;
        esac
        case $option in
        -d | --device) device_filter=$value ;;
        -a | --alt) alt=$value ;;
        -s | --dfuse-address) dfuse_spec=$value ;;
        -U | --upload) upload_path=$value have_upload=1 ;;
        -D | --download) download_path=$value have_download=1 ;;
        -S | --serial) serial_filter=$value ;;
        -p | --path | -c | --cfg | -i | --intf | -t | --transfer-size) ;;
        -l | --list | -V | --version | -v | --verbose | -R | --reset | -e | --detach | -w | --wait) ;;
        -*) printf "dfu-util: unrecognized option '%s'\n" "$option" >&2; exit $EX_USAGE ;;
        *) positional+=("$option") ;;
        esac
    done
}

# A number as strtoul(..., 0) reads it: hexadecimal, octal or decimal.
is_number()
{
    [[ $1 =~ ^0[xX][0-9a-fA-F]{1,8}$|^0[0-7]{0,11}$|^[1-9][0-9]{0,9}$ ]]
}

# Splits "-s ADDRESS[:MODIFIER...]" into dfuse_address, dfuse_length and dfuse_leave.
dfuse_address=-1
dfuse_length=0
dfuse_leave=0
parse_dfuse_spec()
{
    local part parts
    [[ -z $dfuse_spec ]] && return
    IFS=: read -r -a parts <<< "$dfuse_spec"
    if [[ -n ${parts[0]:-} ]]; then
        is_number "${parts[0]}" || fail $EX_USAGE "Invalid dfuse address: ${parts[0]}"
        dfuse_address=$((parts[0]))
    fi
    for part in "${parts[@]:1}"; do
        case $part in
        leave) dfuse_leave=1 ;;
        force | mass-erase | unprotect | will-reset) ;;
        *)
            is_number "$part" || fail $EX_USAGE "Invalid dfuse modifier: $part"
            dfuse_length=$((part))
            ;;
        esac
    done
}

# The alternate setting addressed by "-a" (a number or an interface name), or fail like dfu-util
# does when nothing matches.
alt_index=0
select_alternate()
{
    local i
    alt_index=-1
    if [[ -z $alt ]]; then
        alt_index=0
    elif [[ $alt =~ ^[0-9]+$ ]]; then
        ((10#$alt < ${#alt_names[@]})) && alt_index=$((10#$alt))
    else
        for i in "${!alt_names[@]}"; do
            [[ ${alt_names[i]} == "$alt" ]] && alt_index=$i
        done
    fi
}

require_one_device()
{
    find_devices
    select_alternate
    if ((${#attached_serials[@]} == 0 || alt_index < 0)); then
        fail $EX_IOERR "No DFU capable USB device available"
    fi
    if ((${#attached_serials[@]} > 1)); then
        fail $EX_IOERR "More than one DFU capable USB device found! Try \`--list' and specify the serial number or disconnect all but one device"
    fi
}

open_device()
{
    printf '%s\n' "Opening DFU capable USB device..." "Device ID 0483:df11" "Device DFU version 011a" \
        "Claiming USB DFU Interface..." "Setting Alternate Interface #$alt_index ..." \
        "Determining device status..." "DFU state(2) = dfuIDLE, status(0) = No error condition is present" \
        "DFU mode device DFU version 011a" "Device returned transfer size $transfer_size"
}

interface_name()
{
    local name=${alt_names[alt_index]#@}
    printf 'DfuSe interface name: "%s"\n' "${name%%/*}"
}

# ---------------------------------------------------------------------------------------------
# Commands

command_list()
{
    local index serial devnum path alt_number
    find_devices
    read_state_number devnum devnum 5
    ((devnum <= 127)) || devnum=5
    print_banner
    for index in "${!attached_serials[@]}"; do
        serial=${attached_serials[index]}
        path="1-$((index + 1))"
        for ((alt_number = ${#alt_names[@]} - 1; alt_number >= 0; alt_number--)); do
            printf 'Found DFU: [0483:df11] ver=2200, devnum=%u, cfg=1, intf=0, path="%s", alt=%u, name="%s", serial="%s"\n' \
                $((devnum + index)) "$path" "$alt_number" "${alt_names[alt_number]}" "$serial"
        done
    done
}

# Writes the memory range [address, address + length) of the addressed region to stdout.
read_memory()
{
    local address=$1 length=$2 source="" base=0 offset size=0 available=0
    case $alt_index in
    0)
        source=$state/flash.bin base=$flash_base
        if [[ -f $state/flash.size ]]; then
            read_state_number size flash.size 0
        else
            file_size size "$source"
        fi
        ;;
    2) source=$state/otp.bin base=$otp_base size=512 ;;
    esac
    offset=$((address - base))
    if [[ -n $source ]] && ((offset < size)); then
        available=$((size - offset))
        ((available > length)) && available=$length
        if ((offset == 0)); then
            head -c "$available" -- "$source"
        else
            tail -c +$((offset + 1)) -- "$source" | head -c "$available"
        fi
    fi
    ff_bytes $((length - available))
}

command_upload()
{
    local start end limit total chunk chunks fault upload_ms
    ((have_upload)) || fail $EX_USAGE "You need to specify one of -D or -U"
    print_banner
    require_one_device
    parse_dfuse_spec
    case $alt_index in
    0) start=$flash_base end=$flash_end ;;
    2) start=$otp_base end=$otp_end ;;
    *) start=0 end=0 ;;
    esac
    ((dfuse_address < 0)) && dfuse_address=$start
    open_device
    if [[ -e $upload_path ]]; then
        fail $EX_CANTCREAT "Cannot open file $upload_path for writing: File exists"
    fi
    # Created exclusively, as dfu-util opens it with O_EXCL.
    set -o noclobber
    if ! { : > "$upload_path"; } 2>/dev/null; then
        if [[ -e $upload_path ]]; then
            fail $EX_CANTCREAT "Cannot open file $upload_path for writing: File exists"
        elif [[ -d ${upload_path%/*} || $upload_path != */* ]]; then
            fail $EX_CANTCREAT "Cannot open file $upload_path for writing: Permission denied"
        fi
        fail $EX_CANTCREAT "Cannot open file $upload_path for writing: No such file or directory"
    fi
    set +o noclobber
    interface_name
    if ((dfuse_address < start || dfuse_address >= end)); then
        fail $EX_USAGE "$(printf 'Page at 0x%08x is not readable' "$dfuse_address")"
    fi
    limit=$dfuse_length
    if ((limit == 0)); then
        limit=$((end - dfuse_address))
        printf 'Limiting upload to end of memory segment, %i bytes\n' "$limit"
    fi

    read_state_value fault fault none
    progress "Upload" 0 1
    chunks=$(((limit + transfer_size - 1) / transfer_size))
    if [[ $fault == upload ]] || { [[ $fault == long_upload ]] && ((chunks > 1)); }; then
        fail $EX_IOERR "dfuse_upload: libusb_control_transfer returned -9 (LIBUSB_ERROR_PIPE)"
    fi
    read_memory "$dfuse_address" "$limit" >> "$upload_path" || fail $EX_IOERR "Could not write to $upload_path"

    upload_ms=${LUMETRA_SIM_UPLOAD_MS:-}
    [[ $upload_ms =~ ^[0-9]{1,9}$ ]] || upload_ms=$((chunks * 10))
    total=0
    while ((total < limit)); do
        chunk=$transfer_size
        ((limit - total < chunk)) && chunk=$((limit - total))
        total=$((total + chunk))
        # Identification reads (at most one chunk) stay quick, as the worker makes them often.
        ((chunks > 1)) && pause_per_chunk $((10#$upload_ms)) "$chunks"
        ((total < limit)) && progress "Upload" "$total" "$limit"
    done
    progress "Upload" "$total" "$total"
}

# Where readback_differs goes wrong: one byte behind the info block area (or the last one).
store_with_flipped_byte()
{
    local image=$1 size at value
    file_size size "$image"
    if ((size == 0)); then
        return
    fi
    at=$((size > 4096 ? size / 2 : size - 1))
    value=$(od -An -tu1 -j "$at" -N 1 -- "$image")
    head -c "$at" -- "$image"
    byte $((value ^ 0xFF))
    tail -c +$((at + 2)) -- "$image"
}

command_download()
{
    local size chunks position fault devnum
    ((have_download)) || fail $EX_USAGE "You need to specify one of -D or -U"
    print_banner
    if [[ ! -f $download_path || ! -r $download_path ]]; then
        if [[ -e $download_path ]]; then
            fail $EX_NOINPUT "Could not open file $download_path for reading: Permission denied"
        fi
        fail $EX_NOINPUT "Could not open file $download_path for reading: No such file or directory"
    fi
    # A raw image carries no DFU suffix.
    tool_error "Warning: Invalid DFU suffix signature"
    tool_error "A valid DFU suffix will be required in a future dfu-util release"
    require_one_device
    parse_dfuse_spec
    ((dfuse_address < 0)) && fail $EX_USAGE "DfuSe address must be specified for raw binary files"
    open_device
    interface_name
    file_size size "$download_path"
    if ((alt_index != 0 || dfuse_address != flash_base || size > flash_end - flash_base)); then
        fail $EX_USAGE "$(printf 'Last page at 0x%08x is not writeable' $((dfuse_address + size - 1)))"
    fi
    printf 'Downloading element to address = 0x%08x, size = %i\n' "$dfuse_address" "$size"

    read_state_value fault fault none
    chunks=$(((size + transfer_size - 1) / transfer_size))
    progress "Erase   " 0 1
    if [[ $fault == download ]]; then
        fail $EX_IOERR 'Error during special command "ERASE_PAGE" get_status'
    fi
    for ((position = 0; position < size; position += transfer_size)); do
        pause_per_chunk 1200 "$chunks"
        progress "Erase   " "$position" "$size"
    done
    progress "Erase   " "$size" "$size"
    progress "Download" 0 1
    for ((position = 0; position < size; position += transfer_size)); do
        progress "Download" "$position" "$size"
        pause_per_chunk 2400 "$chunks"
    done
    progress "Download" "$size" "$size"

    if [[ $fault == readback ]]; then
        write_flash store_with_flipped_byte "$download_path"
    else
        write_flash cat -- "$download_path"
    fi
    echo "File downloaded successfully"
    if ((dfuse_leave)); then
        echo "Submitting leave request..."
        echo "Transitioning to dfuMANIFEST state"
        # The device starts its firmware; the user brings it back into boot-loader mode, after
        # which it enumerates again with a new device number.
        read_state_number devnum devnum 5
        write_state_file devnum echo $((devnum % 127 + 1))
        write_state_file left_at print_now_us
    fi
}

command_setup()
{
    local name=${positional[0]:-}
    if ! install_config "$name"; then
        printf '%s: unknown configuration "%s"; known configurations:\n' "$program_name" "$name" >&2
        configuration_names | while IFS= read -r name; do printf '  %s\n' "$name"; done >&2
        exit 2
    fi
    printf 'Simulated configuration: %s\n' "$name"
}

# ---------------------------------------------------------------------------------------------

main()
{
    local command="" tool_arguments=()
    while (($#)); do
        case $1 in
        --dfu-util-command)
            (($# >= 2)) || { printf '%s: --dfu-util-command needs a name\n' "$program_name" >&2; exit $EX_USAGE; }
            command=$2
            shift 2
            ;;
        --fast-progress) fast_progress=1; shift ;;
        -h | --help) usage; exit 0 ;;
        *) tool_arguments+=("$1"); shift ;;
        esac
    done
    parse_tool_arguments ${tool_arguments[@]+"${tool_arguments[@]}"}

    case $command in
    version) print_banner; exit 0 ;;
    list | upload_OTP | upload_FW | download_FW | setup_prepared_config) ;;
    *)
        printf '%s: unknown or missing --dfu-util-command "%s" (try --help)\n' "$program_name" "$command" >&2
        exit $EX_USAGE
        ;;
    esac

    open_state
    case $command in
    list) command_list ;;
    upload_OTP | upload_FW) command_upload ;;
    download_FW) command_download ;;
    setup_prepared_config) command_setup ;;
    esac
}

main "$@"
