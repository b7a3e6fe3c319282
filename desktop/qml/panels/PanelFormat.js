.pragma library
// Texts that several panels build from engine values.

// Seconds as minutes and seconds, without an hour field: 378 -> "6:18", 3725 -> "62:05".
function time(seconds) {
    const s = Math.max(0, Math.floor(seconds));
    const rest = s % 60;
    return Math.floor(s / 60) + ":" + (rest < 10 ? "0" : "") + rest;
}

// The playback modes, named as the configuration form names them.
var modes = [
    { value: "stereo", text: "Estéreo · conserva izquierda y derecha" },
    { value: "mono", text: "Mono · mezcla ambos canales" }
];

// The form's name of a mode; a mode the form does not know is shown as it is.
function modeLabel(mode) {
    for (let i = 0; i < modes.length; ++i) {
        if (modes[i].value === mode) return modes[i].text;
    }
    return mode;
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

// The time column of an activity entry: when it was logged, or, for a line logged several times,
// when first and when last.
function activityClock(entry) {
    return entry.count > 1 ? clock(entry.at) + "–" + clock(entry.lastAt) : clock(entry.at);
}

// How often a repeated line was logged ("" for a line logged once).
function repeatText(entry) {
    return entry.count > 1 ? "×" + entry.count : "";
}

// The whole activity log as text, oldest first, one line per entry; a repeated line says how
// often, and when last.
function activityText(entries) {
    const lines = [];
    for (let i = 0; i < entries.length; ++i) {
        const e = entries[i];
        let line = isoLocal(e.at) + " " + e.message;
        if (e.count > 1) line += " (" + repeatText(e) + ", última vez " + isoLocal(e.lastAt) + ")";
        lines.push(line);
    }
    return lines.join("\n");
}
