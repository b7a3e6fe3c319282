.pragma library

// The five sections, in their order; the index is the section's number everywhere in the shell.
var names = ["Inicio", "Zonas", "Biblioteca", "Dispositivos", "Ajustes"];
var icons = ["home", "equalizer", "library", "speakers", "settings"];
var home = 0;
var zones = 1;
var library = 2;
var devices = 3;
var settings = 4;

// The first section whose name contains the text (trimmed, any case); -1 when none does, and
// also -1 for a text that is empty once trimmed (callers then do nothing).
function find(text) {
    var needle = String(text).trim().toLowerCase();
    if (needle === "") return -1;
    for (var i = 0; i < names.length; ++i) {
        if (names[i].toLowerCase().indexOf(needle) !== -1) return i;
    }
    return -1;
}
