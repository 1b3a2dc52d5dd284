import QtQml
import QtQuick

// The main window. The session objects arrive as initial properties from the program's start-up.
Window {
    id: root

    property QtObject document: null
    property QtObject audioEditor: null
    property QtObject batch: null
    property QtObject renamer: null
    property QtObject bundle: null
    property QtObject vaultAccess: null
    property var shortcutLabels: ({})
    property bool smokeMode: false
    property string fixedFont: ""

    title: Qt.application.name
    width: 1280
    height: 800

    // What the window is asked to open, for a developer (QT_LOGGING_RULES="tonewright.startup.debug=true").
    LoggingCategory {
        id: startupLog
        name: "tonewright.startup"
        defaultLogLevel: LoggingCategory.Info
    }

    // Opens the given local files; append only when exactly true, otherwise the list is replaced.
    function requestPaths(urls, append) {
        console.debug(startupLog, "requestPaths", append, urls.map(url => url.toString()).join(" "))
        if (root.document && typeof root.document.requestFiles === "function")
            root.document.requestFiles(urls, append === true)
    }
}
