import QtQuick

// 取回: the AI result the cloud kept for this document, fetched without a
// second charge.
Act {
    id: pick
    property var p: win.docPickup || ({})
    objectName: "doc-ai-fetch"
    visible: !!p.shown
    enabled: !p.fetching
    text: p.fetching ? "正在取回…" : "取回 AI 结果"
    Accessible.name: p.fetching ? "正在取回 AI 结果" : "取回云端做好的 AI 结果"
}
