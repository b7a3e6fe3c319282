.pragma library
// Texts that several panels build from engine values.

// Seconds as minutes and seconds, without an hour field: 378 -> "6:18", 3725 -> "62:05".
function time(seconds) {
    const s = Math.max(0, Math.floor(seconds));
    const rest = s % 60;
    return Math.floor(s / 60) + ":" + (rest < 10 ? "0" : "") + rest;
}

function clampVolume(v) {
    if (!isFinite(v)) return 0;
    return Math.min(100, Math.max(0, v));
}

// A volume as shown everywhere: rounded to a whole number, then "%". Halves round up, as the
// view state rounds the value it sends.
function percent(v) {
    return Math.round(clampVolume(v)) + "%";
}

// Local time of an activity entry as 24-hour hours, minutes and seconds, two digits each.
function clock(at) {
    const d = new Date(at);
    return pad2(d.getHours()) + ":" + pad2(d.getMinutes()) + ":" + pad2(d.getSeconds());
}

// Local date and time with fractional seconds and no zone designator (ISO 8601).
function isoLocal(at) {
    const d = new Date(at);
    return d.getFullYear() + "-" + pad2(d.getMonth() + 1) + "-" + pad2(d.getDate()) + "T" + pad2(d.getHours()) + ":"
           + pad2(d.getMinutes()) + ":" + pad2(d.getSeconds()) + "." + ("00" + d.getMilliseconds()).slice(-3);
}

function pad2(n) {
    return (n < 10 ? "0" : "") + n;
}

// The whole activity log as text, oldest first, one line per entry.
function activityText(entries) {
    const lines = [];
    for (let i = 0; i < entries.length; ++i) lines.push(isoLocal(entries[i].at) + " " + entries[i].message);
    return lines.join("\n");
}
