#!/usr/bin/env bash
# The real-serial-driver test bed: boots a Linux guest under QEMU with two real ports, an emulated FTDI
# USB adapter (the guest's ftdi_sio: /dev/ttyUSB0) and a 16550 (the 8250 driver: /dev/ttyS1), wired to
# each other on the host side, and runs scripts/realport-guest.sh in it on the host's own files (shared
# read-only). The guest asks for the adapter to be pulled and plugged back through its console; this
# script does it through the QEMU monitor.
# Usage: scripts/realport.sh BUILD_DIR
# The guest's console is kept in BUILD_DIR/realport/console.log, shown whole when a test fails; only the
# test bed's own lines ("realport: ...") are shown as they come.
# Exit status: 0 all guest tests passed, 1 a guest test failed, 77 the test bed cannot run here (the
# reason is printed).
set -uo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: realport.sh BUILD_DIR}" && pwd)
work=$build/realport
cache=${PW_REALPORT_CACHE:-$work/cache}
# A test bed that cannot run here is reported as skipped, with its reason kept for the test command.
skip() {
    echo "SKIPPED: $*"
    echo "$*" >"$work/skipped"
    exit 77
}
mkdir -p "$work" && rm -f "$work/skipped"

for tool in qemu-system-x86_64 cpio dpkg-deb apt-get; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/test.sh installs it: qemu-system-x86, cpio)"
done
busybox=/bin/busybox
[[ -x $busybox ]] || skip "busybox-static is not installed (scripts/test.sh installs it)"

# The guest kernel and its modules, from Debian's linux-image-amd64 package.
mkdir -p "$cache"
if [[ ! -f $cache/vmlinuz ]]; then
    package=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ {print $2; exit}')
    [[ -n $package ]] || skip "apt does not know the package linux-image-amd64"
    (cd "$cache" && rm -f linux-image-*.deb && apt-get download "$package" >/dev/null 2>&1) ||
        skip "cannot download $package"
    rm -rf "$cache/x" && dpkg-deb -x "$cache"/linux-image-*.deb "$cache/x" || skip "cannot unpack $package"
    cp "$cache"/x/boot/vmlinuz-* "$cache/vmlinuz.new" && mv "$cache/vmlinuz.new" "$cache/vmlinuz"
fi
moddir=$(echo "$cache"/x/lib/modules/*)
[[ -f $moddir/modules.order ]] || skip "the kernel package lists no modules"

# The modules the guest needs, each after the modules it depends on (from each module's own
# "depends=" entry; the package carries no dependency table).
declare -A where=() seen=()
while IFS= read -r path; do
    name=$(basename "$path" .ko)
    where[${name//-/_}]=$path
done <"$moddir/modules.order"
order=()
add_module() {
    local name=${1//-/_} path dep
    [[ -n ${seen[$name]:-} ]] && return
    seen[$name]=1
    path=${where[$name]:-}
    [[ -n $path && -f $moddir/$path ]] || skip "module $name is not in the kernel package"
    for dep in $(grep -a -o 'depends=[a-z0-9_,-]*' "$moddir/$path" | head -1 | cut -d= -f2 | tr , ' '); do
        add_module "$dep"
    done
    order+=("$path")
}
for name in virtio_pci 9pnet_virtio 9p xhci_pci ftdi_sio; do
    add_module "$name"
done

# A busybox initramfs whose init mounts the host's files and runs the guest script.
rm -rf "$work/initramfs" && mkdir -p "$work/initramfs"/{bin,mod,proc,sys,dev,host}
cp "$busybox" "$work/initramfs/bin/busybox"
modlist=()
for path in "${order[@]}"; do
    base=$(basename "$path")
    base=${base%.xz}
    case $path in
    *.xz) xz -dc "$moddir/$path" >"$work/initramfs/mod/$base" ;;
    *) cp "$moddir/$path" "$work/initramfs/mod/$base" ;;
    esac
    modlist+=("$base")
done
out=$work/out
rm -rf "$out" && mkdir -p "$out"
cat >"$work/initramfs/init" <<INIT
#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
for m in ${modlist[*]}; do insmod /mod/\$m || echo "realport: insmod \$m failed"; done
mount -t 9p -o trans=virtio,version=9p2000.L,ro,cache=loose,msize=262144 hostroot /host ||
    echo "realport: cannot mount the host's files"
mount -t proc proc /host/proc
mount -t sysfs sys /host/sys
mount -t devtmpfs dev /host/dev
mount -t devpts devpts /host/dev/pts 2>/dev/null
# The guest's own /tmp is empty, but a checkout or build tree of the host's /tmp (a CI clone) stays in
# sight at its own path.
mkdir -p /hosttmp && mount -o bind /host/tmp /hosttmp
mount -t tmpfs tmp /host/tmp
for d in $src $build; do
    case \$d in /tmp/*) mkdir -p /host\$d && mount -o bind /hosttmp\${d#/tmp} /host\$d ;; esac
done
mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 out /host$out
echo "realport: guest up after \$(cut -d' ' -f1 /proc/uptime) s"
chroot /host /bin/bash ${PW_REALPORT_GUEST:-$src/scripts/realport-guest.sh} $build $out
echo "realport: guest script ended with \$?"
poweroff -f
INIT
chmod +x "$work/initramfs/init"
(cd "$work/initramfs" && find . | cpio -o -H newc --quiet | gzip -1 >"$work/initramfs.gz") ||
    skip "cannot pack the initramfs"

# QEMU: the console on ttyS0 into a file; ttyS1 and the USB adapter wired to each other through one
# socket (the 16550's side listens, the adapter's side connects); the monitor on a pair of pipes.
# PW_REALPORT_WIRING=host instead gives each of three ports, ttyS1 and two USB adapters (adapter, then
# adapter2), a listening socket of its own on the host (line-ttyS1.sock, line-usb0.sock, line-usb1.sock
# in BUILD_DIR/realport), for instruments the caller plays there.
lines=(-chardev socket,id=line16550,path="$work/line.sock",server=on,wait=off -serial chardev:line16550
    -chardev socket,id=lineusb,path="$work/line.sock"
    -device qemu-xhci,id=xhci -device usb-serial,id=adapter,chardev=lineusb,bus=xhci.0)
if [[ ${PW_REALPORT_WIRING:-} == host ]]; then
    lines=(-chardev socket,id=line16550,path="$work/line-ttyS1.sock",server=on,wait=off -serial chardev:line16550
        -chardev socket,id=lineusb,path="$work/line-usb0.sock",server=on,wait=off
        -chardev socket,id=lineusb2,path="$work/line-usb1.sock",server=on,wait=off
        -device qemu-xhci,id=xhci -device usb-serial,id=adapter,chardev=lineusb,bus=xhci.0
        -device usb-serial,id=adapter2,chardev=lineusb2,bus=xhci.0)
fi
rm -f "$work"/line*.sock "$work"/mon.in "$work"/mon.out "$work"/console.log
mkfifo "$work/mon.in" "$work/mon.out"
touch "$work/console.log"
start=$SECONDS
qemu-system-x86_64 -machine pc -accel tcg -m 1024 -smp 1 -nographic -no-reboot -nodefaults \
    -kernel "$cache/vmlinuz" -initrd "$work/initramfs.gz" \
    -append "console=ttyS0 panic=-1 quiet loglevel=3" \
    -chardev file,id=console,path="$work/console.log" -serial chardev:console \
    "${lines[@]}" \
    -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
    -virtfs local,path="$out",mount_tag=out,security_model=none,multidevs=remap \
    -chardev pipe,id=monitor,path="$work/mon" -mon chardev=monitor,mode=readline \
    >"$work/qemu.log" 2>&1 &
qemu=$!
# Read and write, so that opening the pipe never waits for QEMU (which may not have started).
exec 4<>"$work/mon.in"
cat "$work/mon.out" >"$work/monitor.log" &
monitor_reader=$!
monitor() { printf '%s\n' "$*" >&4; }
# Plugs the adapter back. QEMU lets its line go a moment after the unplug, and refuses a new adapter on
# it until then ("is in use"): ask again until it takes it.
plug() {
    local tries errors
    for tries in $(seq 1 30); do
        errors=$(grep -c "in use" "$work/monitor.log")
        monitor "device_add usb-serial,id=adapter,chardev=lineusb,bus=xhci.0"
        sleep 1
        (($(grep -c "in use" "$work/monitor.log") == errors)) && return
    done
}

# Text from the guest's console as a terminal may show it: its control sequences (a reset, a clear,
# line wrap switched off) left out, so that they never reach the user's screen.
plain() {
    LC_ALL=C sed -u -e 's#\x1b\[[0-9;?]*[ -/]*[@-~]##g' -e 's#\x1b[]P^_][^\x07\x1b]*\(\x07\|\x1b\\\)##g' \
        -e 's#\x1b[ -/]*.##g' -e 's#[\x00-\x08\x0b-\x1f\x7f]##g'
}
# Follows the console, which stays in console.log: shows the test bed's own lines as they come, and
# pulls or plugs the adapter when the guest asks.
limit=${PW_REALPORT_LIMIT:-1500}
tail -n +1 -F --pid="$qemu" "$work/console.log" 2>/dev/null | plain | while IFS= read -r line; do
    case $line in
    *"@@realport pull"*) monitor "device_del adapter" ;;
    *"@@realport plug"*) plug & ;;
    realport:*)
        printf '%s\n' "$line"
        case $line in
        "realport: guest up"*) echo "realport: the guest's script started $((SECONDS - start)) s after QEMU" ;;
        esac
        ;;
    esac
done &
follower=$!
while kill -0 "$qemu" 2>/dev/null; do
    if ((SECONDS - start > limit)); then
        echo "realport: the guest ran longer than $limit s; stopped"
        kill "$qemu"
        break
    fi
    sleep 1
done
wait "$qemu"
status=$?
# The follower's tail ends within a second of QEMU (--pid), after the console's last lines; every part of
# its pipeline then ends, so nothing is left holding this script's output open.
wait "$follower"
kill "$monitor_reader" 2>/dev/null
exec 4>&-
echo "realport: QEMU ran $((SECONDS - start)) s (status $status)"
if ! grep -q "realport: guest up" "$work/console.log"; then
    cat "$work/qemu.log"
    skip "QEMU did not start the guest: $(grep -v '^$' "$work/qemu.log" | head -1) (see $work/qemu.log)"
fi
# On failure, the guest's whole console (kept in console.log) shows what went wrong.
failed() {
    echo "realport: $1; the guest's console ($work/console.log) follows"
    plain <"$work/console.log"
    exit 1
}
[[ -f $out/result ]] || failed "the guest wrote no result"
cat "$out/summary" 2>/dev/null
[[ $(cat "$out/result") == pass ]] || failed "a guest test failed"
