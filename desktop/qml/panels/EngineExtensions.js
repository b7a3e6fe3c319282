.pragma library
// The registry of settings extensions: each entry's `id` keys the card that `card` builds for the
// controller. Engine-specific settings cards are added here when the engine supports them.
var engineSettingsExtensions = [
    { id: "engine_features", card: "EngineFeatures.qml" }
];

// Operations in the order the app knows them, with their chip labels, then the one further
// capability of the catalogue.
var featureLabels = [
    ["play", "Reproducir"],
    ["pause", "Pausar"],
    ["resume", "Reanudar"],
    ["stop", "Detener zona"],
    ["next", "Siguiente canción"],
    ["previous", "Canción anterior"],
    ["volume", "Volumen por zona"],
    ["playlist_read", "Playlist asignada"]
];

// Chip labels for the capabilities the engine reported; names the app does not know get none.
function featureChips(capabilities) {
    const chips = [];
    for (let i = 0; i < featureLabels.length; ++i) {
        if (capabilities.indexOf(featureLabels[i][0]) >= 0) chips.push(featureLabels[i][1]);
    }
    return chips;
}
