import QtQuick
import QtTest
import Lirato
import LiratoTest
import "../../qml/panels/PanelFormat.js" as PanelFormat

TestCase {
    id: test
    name: "ActivityAndFeatures"
    when: windowShown
    // Shown, so that clicks and keys reach the panels.
    visible: true
    width: 800
    height: 900

    Component { id: rigComponent; EngineRig {} }
    Component { id: activityComponent; ActivityView {} }
    Component { id: featuresComponent; EngineExtensionsView {} }

    function chips(view) {
        const flow = findChild(view, "featureChips");
        const labels = [];
        for (let i = 0; i < flow.children.length; ++i)
            if (flow.children[i].objectName === "featureChip") labels.push(flow.children[i].text);
        return labels;
    }

    // The drawn rows of the activity view, newest first: each row's time, message and repeat
    // badge ("" when it has none).
    function activityRows(view) {
        const list = findChild(view, "activityRows");
        waitForItemPolished(list);
        const rows = { times: [], messages: [], repeats: [] };
        for (let i = 0; i < list.count; ++i) {
            const row = list.itemAtIndex(i);
            verify(row, "row " + i + " is not drawn");
            rows.times.push(findChild(row, "activityTime").text);
            rows.messages.push(findChild(row, "activityMessage").text);
            const badge = findChild(row, "activityRepeat");
            rows.repeats.push(badge.visible ? badge.text : "");
        }
        return rows;
    }

    function test_feature_chips_data() {
        return [
            { tag: "every capability", capabilities: ["volume", "stop", "playlist_read", "play", "pause", "resume",
                                                       "next", "previous"],
              chips: ["Reproducir", "Pausar", "Reanudar", "Detener zona", "Siguiente canción", "Canción anterior",
                      "Volumen por zona", "Playlist asignada"] },
            { tag: "volume and playlist, unknown skipped", capabilities: ["playlist_read", "teleport", "volume"],
              chips: ["Volumen por zona", "Playlist asignada"] },
            { tag: "none", capabilities: [], chips: [] }
        ];
    }
    function test_feature_chips(data) {
        const rig = createTemporaryObject(rigComponent, test);
        const view = createTemporaryObject(featuresComponent, test, { width: 700, controller: rig.controller });
        compare(findChild(view, "engineVersion").text, "Versión del motor: —");
        rig.setInfo({ protocol: 1, version: "2.3.1", capabilities: data.capabilities });
        rig.controller.refresh();
        tryCompare(findChild(view, "engineVersion"), "text", "Versión del motor: 2.3.1", 5000);
        compare(chips(view), data.chips);
        compare(findChild(view, "featuresNone").visible, data.chips.length === 0);
        if (data.chips.length === 0)
            compare(findChild(view, "featuresNone").text, "No se han recibido capacidades adicionales del motor.");
    }

    function test_activity_copy_and_clear() {
        const rig = createTemporaryObject(rigComponent, test);
        const view = createTemporaryObject(activityComponent, test, { width: 700, controller: rig.controller });
        verify(findChild(view, "activityEmpty").visible);
        compare(findChild(view, "activityEmpty").text, "Todavía no hay eventos.");

        rig.push({ type: "log", message: "primero" });
        rig.advance(3723000);  // 1 h 2 min 3 s later
        rig.push({ type: "log", message: "segundo" });
        verify(!findChild(view, "activityEmpty").visible);

        // Rows newest first, each with its local time as hh:mm:ss.
        const entries = rig.controller.activity.all();
        compare(entries.length, 2);
        const drawn = activityRows(view);
        const times = drawn.times;
        compare(drawn.messages, ["segundo", "primero"]);
        const second = entries[1].at;
        compare(times[0], PanelFormat.pad2(second.getHours()) + ":" + PanelFormat.pad2(second.getMinutes()) + ":"
                          + PanelFormat.pad2(second.getSeconds()));
        verify(/^\d\d:\d\d:\d\d$/.test(times[1]));

        // The copy is oldest first, each line the full local date and time, a blank and the message.
        const lines = view.copyText().split("\n");
        compare(lines.length, 2);
        verify(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3} primero$/.test(lines[0]), lines[0]);
        verify(new RegExp("T" + times[0] + "\\.\\d{3} segundo$").test(lines[1]), lines[1]);

        mouseClick(findChild(view, "activityCopy"));
        mouseClick(findChild(view, "activityClear"));
        compare(rig.controller.activity.count, 0);
        verify(findChild(view, "activityEmpty").visible);
        compare(view.copyText(), "");
    }

    // A line logged again and again in a row shows once, with how often and from when to when;
    // the copy says the same. Only consecutive repeats fold: the log stays in order.
    function test_repeated_lines_fold() {
        const rig = createTemporaryObject(rigComponent, test);
        const view = createTemporaryObject(activityComponent, test, { width: 700, controller: rig.controller });
        const failed = "Sincronización pendiente: engine API: fallo de conexión";
        const shown = "Sincronización pendiente: no se pudo conectar con el servidor";
        for (let i = 0; i < 3; ++i) {
            if (i > 0) rig.advance(65000);
            rig.push({ type: "log", message: failed });
        }
        rig.push({ type: "log", message: "aviso" });
        rig.push({ type: "log", message: failed });
        const entries = rig.controller.activity.all();
        compare(entries.length, 3);
        const drawn = activityRows(view);
        const times = drawn.times;
        compare(drawn.messages, [shown, "aviso", shown]);  // newest first
        compare(drawn.repeats, ["", "", "×3"]);
        const first = entries[0].at;
        const last = entries[0].lastAt;
        compare(last.getTime() - first.getTime(), 130000);
        compare(times[2], PanelFormat.clock(first) + "–" + PanelFormat.clock(last));
        const lines = view.copyText().split("\n");
        compare(lines.length, 3);
        verify(new RegExp("^\\d{4}-\\d\\d-\\d\\dT[\\d:.]+ " + shown + " \\(×3, última vez \\d{4}-\\d\\d-\\d\\dT[\\d:.]+\\)$").test(lines[0]), lines[0]);
        verify(/ aviso$/.test(lines[1]), lines[1]);
    }

    // Past 2000 entries the oldest go, and the view says how many; it draws the newest 300.
    function test_dropped_entries_are_announced() {
        const rig = createTemporaryObject(rigComponent, test);
        for (let i = 0; i < 2000; ++i) rig.push({ type: "log", message: "línea " + i });
        const view = createTemporaryObject(activityComponent, test, { width: 700, controller: rig.controller });
        const note = findChild(view, "activityDropped");
        verify(!note.visible);
        // Only the newest rows are drawn; the copy has them all.
        compare(findChild(view, "activityRows").count, 300);
        compare(findChild(view, "activityShown").text,
                "Se muestran los 300 eventos más recientes de 2000; «Copiar registro» los copia todos.");
        compare(view.copyText().split("\n").length, 2000);
        rig.push({ type: "log", message: "línea 2000" });
        compare(rig.controller.activity.count, 2000);
        verify(note.visible);
        compare(note.text, "Se descartó 1 evento antiguo para no pasar de 2000.");
        rig.push({ type: "log", message: "otra" });
        compare(note.text, "Se descartaron 2 eventos antiguos para no pasar de 2000.");
    }

    // A full log costs a screenful of rows, not one row per entry: only the rows in sight exist,
    // and scrolling brings the others in, down to the oldest drawn.
    function test_full_log_makes_rows_in_sight_only() {
        const rig = createTemporaryObject(rigComponent, test);
        for (let i = 0; i < 2000; ++i) rig.push({ type: "log", message: "línea " + i });
        const view = createTemporaryObject(activityComponent, test, { width: 700, controller: rig.controller });
        const list = findChild(view, "activityRows");
        waitForItemPolished(list);
        compare(list.count, 300);
        compare(list.height, view.rowsHeight);
        const made = () => {
            let n = 0;
            for (let i = 0; i < list.contentItem.children.length; ++i)
                if (findChild(list.contentItem.children[i], "activityMessage")) ++n;
            return n;
        };
        verify(made() < 60, made() + " rows made for a list that shows about 20");
        compare(findChild(list.itemAtIndex(0), "activityMessage").text, "línea 1999");

        list.positionViewAtEnd();
        waitForItemPolished(list);
        tryVerify(() => list.itemAtIndex(299) !== null);
        compare(findChild(list.itemAtIndex(299), "activityMessage").text, "línea 1700");
        verify(made() < 60, made() + " rows made after scrolling to the end");
    }
}
