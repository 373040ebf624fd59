#!/usr/bin/env python3
"""Builds a Zotero-shaped data folder for tests and benches: zotero.sqlite
with the tables an import reads, and a storage folder with a PDF, a web
snapshot and a never-downloaded attachment.

    make_zotero_db.py OUT_DIR [--extra N]
    make_zotero_db.py OUT_DIR --edit

--edit changes an existing data folder the way a user keeps working in
Zotero after an import: titles, a date, an author, a tag, a collection, a
note, an attachment added and one removed.

--extra N adds N more journal articles, each with a stored PDF, for benches.
"""
import argparse
import os
import sqlite3

SCHEMA = """
CREATE TABLE version (schema TEXT PRIMARY KEY, version INT NOT NULL);
CREATE TABLE libraries (libraryID INTEGER PRIMARY KEY, type TEXT NOT NULL, editable INT, filesEditable INT, version INT, storageVersion INT, lastSync INT, archived INT);
CREATE TABLE groups (groupID INTEGER PRIMARY KEY, libraryID INT NOT NULL UNIQUE, name TEXT NOT NULL, description TEXT, version INT);
CREATE TABLE settings (setting TEXT, key TEXT, value, PRIMARY KEY (setting, key));
CREATE TABLE itemTypesCombined (itemTypeID INT PRIMARY KEY, typeName TEXT, custom INT);
CREATE TABLE items (itemID INTEGER PRIMARY KEY, itemTypeID INT NOT NULL, dateAdded TIMESTAMP, dateModified TIMESTAMP, clientDateModified TIMESTAMP, libraryID INT NOT NULL, key TEXT NOT NULL, version INT NOT NULL DEFAULT 0, synced INT NOT NULL DEFAULT 0);
CREATE TABLE fieldsCombined (fieldID INT PRIMARY KEY, fieldName TEXT, label TEXT, fieldFormatID INT, custom INT);
CREATE TABLE itemDataValues (valueID INTEGER PRIMARY KEY, value UNIQUE);
CREATE TABLE itemData (itemID INT, fieldID INT, valueID, PRIMARY KEY (itemID, fieldID));
CREATE TABLE creators (creatorID INTEGER PRIMARY KEY, firstName TEXT, lastName TEXT, fieldMode INT);
CREATE TABLE creatorTypes (creatorTypeID INTEGER PRIMARY KEY, creatorType TEXT);
CREATE TABLE itemCreators (itemID INT, creatorID INT, creatorTypeID INT, orderIndex INT, PRIMARY KEY (itemID, creatorID, creatorTypeID, orderIndex));
CREATE TABLE tags (tagID INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);
CREATE TABLE itemTags (itemID INT, tagID INT, type INT, PRIMARY KEY (itemID, tagID));
CREATE TABLE collections (collectionID INTEGER PRIMARY KEY, collectionName TEXT NOT NULL, parentCollectionID INT, clientDateModified TIMESTAMP, libraryID INT NOT NULL, key TEXT NOT NULL, version INT, synced INT);
CREATE TABLE collectionItems (collectionID INT, itemID INT, orderIndex INT DEFAULT 0, PRIMARY KEY (collectionID, itemID));
CREATE TABLE relationPredicates (predicateID INTEGER PRIMARY KEY, predicate TEXT UNIQUE);
CREATE TABLE itemRelations (itemID INT, predicateID INT, object TEXT, PRIMARY KEY (itemID, predicateID, object));
CREATE TABLE collectionRelations (collectionID INT, predicateID INT, object TEXT, PRIMARY KEY (collectionID, predicateID, object));
CREATE TABLE charsets (charsetID INTEGER PRIMARY KEY, charset TEXT UNIQUE);
CREATE TABLE itemAttachments (itemID INTEGER PRIMARY KEY, parentItemID INT, linkMode INT, contentType TEXT, charsetID INT, path TEXT, syncState INT, storageModTime INT, storageHash TEXT, lastProcessedModificationTime INT);
CREATE TABLE itemNotes (itemID INTEGER PRIMARY KEY, parentItemID INT, note TEXT, title TEXT);
CREATE TABLE itemAnnotations (itemID INTEGER PRIMARY KEY, parentItemID INT NOT NULL, type INTEGER NOT NULL, authorName TEXT, text TEXT, comment TEXT, color TEXT, pageLabel TEXT, sortIndex TEXT NOT NULL, position TEXT NOT NULL, isExternal INT NOT NULL);
CREATE TABLE deletedItems (itemID INTEGER PRIMARY KEY, dateDeleted DEFAULT CURRENT_TIMESTAMP NOT NULL);
CREATE TABLE deletedCollections (collectionID INTEGER PRIMARY KEY, dateDeleted DEFAULT CURRENT_TIMESTAMP NOT NULL);
CREATE TABLE deletedSearches (savedSearchID INTEGER PRIMARY KEY, dateDeleted DEFAULT CURRENT_TIMESTAMP NOT NULL);
CREATE TABLE savedSearches (savedSearchID INTEGER PRIMARY KEY, savedSearchName TEXT NOT NULL, clientDateModified TIMESTAMP, libraryID INT NOT NULL, key TEXT NOT NULL, version INT, synced INT);
CREATE TABLE savedSearchConditions (savedSearchID INT, searchConditionID INT, condition TEXT NOT NULL, operator TEXT, value TEXT, required NONE, PRIMARY KEY (savedSearchID, searchConditionID));
CREATE TABLE syncedSettings (setting TEXT NOT NULL, libraryID INT NOT NULL, value NOT NULL, version INT NOT NULL DEFAULT 0, synced INT NOT NULL DEFAULT 0, PRIMARY KEY (setting, libraryID));
"""

TYPES = ["journalArticle", "book", "attachment", "note", "report", "fancyType", "annotation"]
FIELDS = ["title", "DOI", "date", "url", "publicationTitle", "pages", "extra", "numPages", "publisher"]
CREATOR_TYPES = ["author", "editor", "contributor"]

PDF = (b"%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[]/Count 0>>endobj\n"
       b"trailer<</Root 1 0 R>>\n%%EOF\n")
# A saved page as Zotero keeps it: a script, a tracker, a stylesheet and a
# picture beside it, and a picture that was never saved.
HTML = ("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>快照</title>"
        "<link rel=\"stylesheet\" href=\"./style.css?v=3\"><script>track('visit')</script></head>"
        "<body onload=\"track()\"><h1>网页快照</h1><p>正文段落。</p>"
        "<img src=\"pic.png\" srcset=\"pic@2x.png 2x\" alt=\"配图\"><img src=\"gone.png\" alt=\"没存下的图\">"
        "<a href=\"javascript:steal()\">链接</a></body></html>").encode("utf-8")
CSS = b"h1 { color: #333 }\n/* </style><script>x</script> */\n"
# The smallest PNG: one transparent pixel.
PNG = bytes.fromhex("89504e470d0a1a0a0000000d4948445200000001000000010806000000"
                    "1f15c4890000000d49444154789c6300010000050001"
                    "0d0a2db40000000049454e44ae426082")


class Builder:
    def __init__(self, db):
        self.db = db
        self.values = {}
        self.creators = {}
        self.tags = {}
        self.preds = {}

    def type_id(self, name):
        return TYPES.index(name) + 1

    def value_id(self, value):
        if value not in self.values:
            cur = self.db.execute("INSERT INTO itemDataValues (value) VALUES (?)", (value,))
            self.values[value] = cur.lastrowid
        return self.values[value]

    def item(self, item_id, type_name, key, library=1, added="2024-03-05 08:09:10", fields=None,
             creators=(), tags=(), version=7):
        self.db.execute(
            "INSERT INTO items (itemID, itemTypeID, dateAdded, dateModified, libraryID, key, version) VALUES (?,?,?,?,?,?,?)",
            (item_id, self.type_id(type_name), added, "2024-03-06 01:02:03", library, key, version))
        for name, value in (fields or {}).items():
            self.db.execute("INSERT INTO itemData VALUES (?,?,?)", (item_id, FIELDS.index(name) + 1, self.value_id(value)))
        for order, (ctype, first, last, mode) in enumerate(creators):
            k = (first, last, mode)
            if k not in self.creators:
                cur = self.db.execute("INSERT INTO creators (firstName, lastName, fieldMode) VALUES (?,?,?)", k)
                self.creators[k] = cur.lastrowid
            self.db.execute("INSERT INTO itemCreators VALUES (?,?,?,?)",
                            (item_id, self.creators[k], CREATOR_TYPES.index(ctype) + 1, order))
        for name, auto in tags:
            if name not in self.tags:
                self.tags[name] = self.db.execute("INSERT INTO tags (name) VALUES (?)", (name,)).lastrowid
            self.db.execute("INSERT INTO itemTags VALUES (?,?,?)", (item_id, self.tags[name], 1 if auto else 0))

    def relation(self, item_id, pred, obj):
        if pred not in self.preds:
            self.preds[pred] = self.db.execute("INSERT INTO relationPredicates (predicate) VALUES (?)", (pred,)).lastrowid
        self.db.execute("INSERT INTO itemRelations VALUES (?,?,?)", (item_id, self.preds[pred], obj))

    def attachment(self, item_id, parent, mode, ctype, path, charset=None):
        cs = None
        if charset:
            cs = self.db.execute("INSERT OR IGNORE INTO charsets (charset) VALUES (?)", (charset,)).lastrowid
        self.db.execute("INSERT INTO itemAttachments (itemID, parentItemID, linkMode, contentType, charsetID, path) VALUES (?,?,?,?,?,?)",
                        (item_id, parent, mode, ctype, cs, path))

    def note(self, item_id, parent, html):
        self.db.execute("INSERT INTO itemNotes (itemID, parentItemID, note, title) VALUES (?,?,?,?)",
                        (item_id, parent, html, ""))


def store(out, key, name, data):
    folder = os.path.join(out, "storage", key)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def build(out, extra):
    os.makedirs(out, exist_ok=True)
    path = os.path.join(out, "zotero.sqlite")
    if os.path.exists(path):
        os.remove(path)
    db = sqlite3.connect(path)
    db.executescript(SCHEMA)
    db.execute("INSERT INTO version VALUES ('userdata', 120)")
    db.executemany("INSERT INTO itemTypesCombined VALUES (?,?,0)", [(i + 1, t) for i, t in enumerate(TYPES)])
    db.executemany("INSERT INTO fieldsCombined (fieldID, fieldName) VALUES (?,?)", [(i + 1, f) for i, f in enumerate(FIELDS)])
    db.executemany("INSERT INTO creatorTypes VALUES (?,?)", [(i + 1, c) for i, c in enumerate(CREATOR_TYPES)])
    db.executemany("INSERT INTO libraries (libraryID, type) VALUES (?,?)", [(1, "user"), (2, "group"), (3, "feed")])
    db.execute("INSERT INTO groups (groupID, libraryID, name) VALUES (42, 2, '实验组')")
    db.execute("INSERT INTO settings VALUES ('account', 'userID', 12345)")
    db.execute("INSERT INTO settings VALUES ('account', 'localUserKey', 'LOCALKEY')")
    b = Builder(db)

    # A journal article with a stored PDF, a web snapshot, a web link, a note
    # and an annotation on the PDF.
    b.item(1, "journalArticle", "ABCD2345", fields={"title": "深度学习综述", "DOI": "10.1000/xyz123",
                                                    "date": "2020-05-01", "publicationTitle": "计算机学报",
                                                    "pages": "1-20", "extra": "原始备注"},
           creators=[("author", "三", "张", 0), ("author", "", "OpenAI 团队", 1), ("contributor", "Ann", "Lee", 0)],
           tags=[("AI", False), ("综述", True)])
    b.relation(1, "owl:sameAs", "http://zotero.org/groups/42/items/GRPITEM1")
    b.item(2, "attachment", "PDFKEY22", fields={"title": "全文 PDF"})
    b.attachment(2, 1, 0, "application/pdf", "storage:paper.pdf")
    store(out, "PDFKEY22", "paper.pdf", PDF)
    b.item(3, "attachment", "SNAPKEY3", fields={"title": "网页快照", "url": "https://example.org/a"})
    b.attachment(3, 1, 1, "text/html", "storage:index.html", "utf-8")
    store(out, "SNAPKEY3", "index.html", HTML)
    store(out, "SNAPKEY3", "style.css", CSS)
    store(out, "SNAPKEY3", "pic.png", PNG)
    b.item(4, "note", "NOTEKEY4")
    b.note(4, 1, "<p>子笔记：<b>重点</b></p>")
    b.item(13, "attachment", "LINKKEYD", fields={"title": "出版社页面", "url": "https://example.org/b"})
    b.attachment(13, 1, 3, None, None)
    b.item(14, "annotation", "ANNOKEYE")
    db.execute("INSERT INTO itemAnnotations VALUES (14, 2, 1, NULL, '高亮的句子', '批注', '#ffd400', '3', '00003|001|00100', '{}', 0)")

    # A group book with an attachment that was never downloaded and a linked
    # file kept below Zotero's linked-attachment base.
    b.item(5, "book", "BOOKKEY5", library=2, added="2023-11-02 10:00:00",
           fields={"title": "Gödel, Escher, Bach", "date": "1979", "numPages": "777"},
           creators=[("editor", "Douglas", "Hofstadter", 0)])
    b.item(7, "attachment", "MISSKEY7", library=2, fields={"title": "没下载的 PDF"})
    b.attachment(7, 5, 0, "application/pdf", "storage:missing.pdf")
    store(out, "MISSKEY7", ".zotero-ft-cache", b"")
    b.item(8, "attachment", "LINKFIL8", library=2, fields={"title": "链接的文件"})
    b.attachment(8, 5, 2, "application/pdf", "attachments:sub/linked.pdf")

    # A standalone note, an orphaned note, an unknown item type.
    b.item(6, "note", "SOLONOT6", added="2024-01-15 12:00:00")
    b.note(6, None, "<h1>读书笔记</h1><p>独立笔记的正文。</p>")
    b.item(11, "note", "ORPHAN11")
    b.note(11, 999, "<p>父条目不见了</p>")
    b.item(12, "fancyType", "FANCY12X", fields={"title": "奇怪类型"})

    # In Zotero's trash: a report and its attachment.
    b.item(9, "report", "TRASH9XX", fields={"title": "废弃报告"})
    b.item(10, "attachment", "TRASH10X", fields={"title": "废弃附件"})
    b.attachment(10, 9, 0, "application/pdf", "storage:gone.pdf")
    db.execute("INSERT INTO deletedItems (itemID) VALUES (9)")

    # A feed item: outside the personal and group libraries.
    b.item(15, "journalArticle", "FEED15XX", library=3, fields={"title": "订阅条目"})

    # Collections: a tree, one in the trash, one in the group.
    db.executemany("INSERT INTO collections (collectionID, collectionName, parentCollectionID, libraryID, key) VALUES (?,?,?,?,?)",
                   [(1, "机器学习", None, 1, "COLL0001"), (2, "综述类", 1, 1, "COLL0002"),
                    (3, "旧的", None, 1, "COLL0003"), (4, "组内阅读", None, 2, "COLL0004")])
    db.execute("INSERT INTO deletedCollections (collectionID) VALUES (3)")
    db.executemany("INSERT INTO collectionItems VALUES (?,?,?)", [(1, 1, 0), (2, 1, 1), (4, 5, 0)])

    # A saved search, a trashed one, and tag colours.
    db.executemany("INSERT INTO savedSearches (savedSearchID, savedSearchName, libraryID, key) VALUES (?,?,?,?)",
                   [(1, "近年的 AI", 1, "SRCH0001"), (2, "不要了", 1, "SRCH0002")])
    db.executemany("INSERT INTO savedSearchConditions VALUES (?,?,?,?,?,?)",
                   [(1, 0, "tag", "is", "AI", 0), (1, 1, "date", "isAfter", "2019", 0)])
    db.execute("INSERT INTO deletedSearches (savedSearchID) VALUES (2)")
    db.execute("INSERT INTO syncedSettings (setting, libraryID, value) VALUES ('tagColors', 1, ?)",
               ('[{"name":"AI","color":"#ff0000"},{"name":"综述","color":"#00ff00"}]',))

    os.makedirs(os.path.join(out, "locate"), exist_ok=True)
    with open(os.path.join(out, "locate", "engines.json"), "w", encoding="utf-8") as f:
        f.write('[{"_name": "Google Scholar", "_urlTemplate": "https://scholar.example/?q={z:title}"}]\n')

    for n in range(extra):
        item_id, att_id = 1000 + 2 * n, 1001 + 2 * n
        key, akey = "X%07d" % n, "Y%07d" % n
        b.item(item_id, "journalArticle", key, fields={"title": "批量论文 %d" % n, "date": "2021"},
               creators=[("author", "名%d" % n, "作者", 0)])
        b.item(att_id, "attachment", akey)
        b.attachment(att_id, item_id, 0, "application/pdf", "storage:p.pdf")
        store(out, akey, "p.pdf", PDF + str(n).encode())
    db.commit()
    db.close()


def edit(out):
    db = sqlite3.connect(os.path.join(out, "zotero.sqlite"))
    b = Builder(db)

    def set_field(item_id, name, value):
        db.execute("INSERT OR REPLACE INTO itemData VALUES (?,?,?)",
                   (item_id, FIELDS.index(name) + 1, b.value_id(value)))

    set_field(1, "title", "深度学习综述（第二版）")
    set_field(12, "title", "Zotero 里改的标题")
    set_field(5, "date", "1999")
    cur = db.execute("INSERT INTO creators (firstName, lastName, fieldMode) VALUES ('四', '李', 0)")
    db.execute("INSERT INTO itemCreators VALUES (1, ?, ?, 3)", (cur.lastrowid, CREATOR_TYPES.index("author") + 1))
    db.execute("DELETE FROM itemAttachments WHERE itemID = 13")
    db.execute("DELETE FROM items WHERE itemID = 13")
    tag = db.execute("INSERT INTO tags (name) VALUES ('新加的标签')").lastrowid
    db.execute("INSERT INTO itemTags VALUES (5, ?, 0)", (tag,))
    db.execute("DELETE FROM collectionItems WHERE collectionID = 2 AND itemID = 1")
    db.execute("UPDATE itemNotes SET note = ? WHERE itemID = 6",
               ("<h1>读书笔记</h1><p>在 Zotero 里改过的正文。</p>",))
    b.item(16, "attachment", "NEWPDF16", fields={"title": "补充材料"}, version=9)
    b.attachment(16, 1, 0, "application/pdf", "storage:second.pdf")
    store(out, "NEWPDF16", "second.pdf", PDF + b"% second\n")
    db.commit()
    db.close()


if __name__ == "__main__":
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--extra", type=int, default=0)
    ap.add_argument("--edit", action="store_true")
    a = ap.parse_args()
    if a.edit:
        edit(a.out)
    else:
        build(a.out, a.extra)
