.pragma library

// Our icon set: SVG path data on a 24 x 24 grid. `fill` icons are painted, the others stroked.
var glyphs = {
    "home": { path: "M4 11 L12 4 L20 11 M6 9.5 V20 H10 V14 H14 V20 H18 V9.5" },
    "equalizer": { path: "M5 20 V12 M10 20 V5 M15 20 V9 M20 20 V14" },
    "library": { path: "M4 5 V19 M8 5 V19 M12 5 L16 19 M17 8 A2 2 0 1 0 17 12 A2 2 0 1 0 17 8 M19 10 V4 L22 5" },
    "speakers": { path: "M3 5 H11 V19 H3 Z M7 14 A2 2 0 1 0 7 14.01 M7 8 V8.01 M13 5 H21 V19 H13 Z M17 14 A2 2 0 1 0 17 14.01 M17 8 V8.01" },
    "settings": { path: "M12 9 A3 3 0 1 0 12 15 A3 3 0 1 0 12 9 M12 2 V5 M12 19 V22 M2 12 H5 M19 12 H22 M4.9 4.9 L7 7 M17 17 L19.1 19.1 M4.9 19.1 L7 17 M17 7 L19.1 4.9" },
    "search": { path: "M10 4 A6 6 0 1 0 10 16 A6 6 0 1 0 10 4 M14.5 14.5 L20 20" },
    "tune": { path: "M4 7 H14 M18 7 H20 M16 5 V9 M4 17 H6 M10 17 H20 M8 15 V19 M4 12 H9 M13 12 H20 M11 10 V14" },
    "close": { path: "M6 6 L18 18 M18 6 L6 18" },
    "play": { path: "M8 5 L19 12 L8 19 Z", fill: true },
    "pause": { path: "M7 5 H10 V19 H7 Z M14 5 H17 V19 H14 Z", fill: true },
    "stop": { path: "M6 6 H18 V18 H6 Z", fill: true },
    "next": { path: "M6 5 L15 12 L6 19 Z M16 5 H18.5 V19 H16 Z", fill: true },
    "previous": { path: "M18 5 L9 12 L18 19 Z M5.5 5 H8 V19 H5.5 Z", fill: true },
    "refresh": { path: "M19 8 A8 8 0 1 0 20 13 M19 3 V8 H14" },
    "moon": { path: "M20 14.5 A8 8 0 1 1 9.5 4 A6.5 6.5 0 0 0 20 14.5 Z" },
    "sun": { path: "M12 8 A4 4 0 1 0 12 16 A4 4 0 1 0 12 8 M12 2 V4 M12 20 V22 M2 12 H4 M20 12 H22 M4.9 4.9 L6.3 6.3 M17.7 17.7 L19.1 19.1 M4.9 19.1 L6.3 17.7 M17.7 6.3 L19.1 4.9" },
    "dot": { path: "M12 4 A8 8 0 1 0 12 20 A8 8 0 1 0 12 4 Z", fill: true },
    "volume": { path: "M4 9 H8 L13 5 V19 L8 15 H4 Z M16 9 A4 4 0 0 1 16 15 M18.5 6.5 A7.5 7.5 0 0 1 18.5 17.5" },
    "volume_off": { path: "M4 9 H8 L13 5 V19 L8 15 H4 Z M16 9 L21 14 M21 9 L16 14" },
    "shuffle": { path: "M4 7 H8 L16 17 H20 M4 17 H8 L10 14.5 M14 9.5 L16 7 H20 M18 5 L20 7 L18 9 M18 15 L20 17 L18 19" },
    "repeat": { path: "M5 11 V9 A2 2 0 0 1 7 7 H19 M16 4 L19 7 L16 10 M19 13 V15 A2 2 0 0 1 17 17 H5 M8 20 L5 17 L8 14" },
    "music": { path: "M9 18 A2.5 2.5 0 1 1 9 17.99 M11.5 18 V5 L19 3.5 V16 M19 16 A2.5 2.5 0 1 1 19 15.99" },
    "copy": { path: "M9 9 H19 V20 H9 Z M6 15 H5 V4 H15 V6" },
    "delete": { path: "M5 7 H19 M9 7 V4 H15 V7 M7 7 L8 20 H16 L17 7 M10.5 11 V16 M13.5 11 V16" },
    "check": { path: "M5 12.5 L10 17.5 L19 7" },
    "info": { path: "M12 3 A9 9 0 1 0 12 21 A9 9 0 1 0 12 3 M12 11 V16.5 M12 7.5 V8" },
    "warning": { path: "M12 4 L21 20 H3 Z M12 10 V14 M12 17 V17.5" },
    "error": { path: "M12 3 A9 9 0 1 0 12 21 A9 9 0 1 0 12 3 M9 9 L15 15 M15 9 L9 15" },
    "output": { path: "M3 7 H21 V17 H3 Z M6 12 A1.5 1.5 0 1 0 6 12.01 M10 12 A1.5 1.5 0 1 0 10 12.01 M14 10 V14 M17 10 V14" },
    "server": { path: "M4 4 H20 V10 H4 Z M4 14 H20 V20 H4 Z M7 7 H8 M7 17 H8" },
    "key": { path: "M8 10 A4 4 0 1 0 8 18 A4 4 0 1 0 8 10 M11 12 L20 3 M17 6 L20 9 M15 8 L17 10" },
    "save": { path: "M5 4 H16 L20 8 V20 H5 Z M8 4 V9 H15 V4 M8 20 V14 H16 V20" },
    "zone": { path: "M12 21 C12 21 5 14 5 9.5 A7 7 0 0 1 19 9.5 C19 14 12 21 12 21 Z M12 7 A2.5 2.5 0 1 0 12 12 A2.5 2.5 0 1 0 12 7" },
    "chip": { path: "M7 7 H17 V17 H7 Z M10 3 V7 M14 3 V7 M10 17 V21 M14 17 V21 M3 10 H7 M3 14 H7 M17 10 H21 M17 14 H21" },
    "history": { path: "M4 12 A8 8 0 1 0 6.5 6.2 M4 4 V8 H8 M12 8 V12 L15 14" },
    "menu": { path: "M4 7 H20 M4 12 H20 M4 17 H20" },
    "chevron_left": { path: "M15 5 L8 12 L15 19" },
    "chevron_right": { path: "M9 5 L16 12 L9 19" },
    "chevron_down": { path: "M5 9 L12 16 L19 9" },
    "link": { path: "M10 14 L14 10 M8.5 11.5 L6.5 13.5 A3.5 3.5 0 0 0 11.5 18.5 L13.5 16.5 M15.5 12.5 L17.5 10.5 A3.5 3.5 0 0 0 12.5 5.5 L10.5 7.5" },
    "eye": { path: "M2 12 C5 6.5 19 6.5 22 12 C19 17.5 5 17.5 2 12 Z M12 9 A3 3 0 1 0 12 15 A3 3 0 1 0 12 9" },
    "eye_off": { path: "M2 12 C5 6.5 19 6.5 22 12 C19 17.5 5 17.5 2 12 Z M12 9 A3 3 0 1 0 12 15 A3 3 0 1 0 12 9 M4 4 L20 20" }
};

function glyph(name) {
    return glyphs[name] || { path: "M12 11 V12" };
}

function names() {
    return Object.keys(glyphs);
}
