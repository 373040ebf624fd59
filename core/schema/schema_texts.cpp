// The item schema texts compiled into the program (generated from the .toml
// files in resources/ beside this file; keep both in step).
#include "core/schema/schema_texts.h"

namespace varo::schema {

// Types refer to these entries by `id`, so renaming one means changing each type that lists it.
// `label` and `zotero` here are defaults that a type's own entry can replace: container-title
// points to publicationTitle, but bookSection sends it to bookTitle. Core fields use their id as
// CSL variable, while extension fields have "none". Two fields may share a Zotero target:
// collection-title and journal-series both name native:series, and journalArticle keeps them apart
// by sending collection-title to seriesTitle. The raw string ends only at its toml delimiter, so
// quotes and brackets need no escaping.
const char* const kFieldsToml = R"toml(# Field registry shared by every item type.
#
# Each field says what kind of value it holds (`value`), whether it holds a list
# (`many`), where an item keeps it (`storage`: core = the CSL object, extension =
# the `ext` object), where it goes in Zotero, its CSL variable and its key in a
# Markdown body's YAML front matter ("none" where there is no counterpart).

schema_version = "1.4"
zotero_schema_revision = 45

[[field]]
id = "title"
value = "text"
label = "标题"
storage = "core"
zotero = "native:title"
csl = "title"
yaml = "title"

[[field]]
id = "subtitle"
value = "text"
label = "副标题"
storage = "extension"
zotero = "extra"
csl = "none"
yaml = "subtitle"

[[field]]
id = "original-title"
value = "text"
label = "原作名"
storage = "core"
zotero = "extra"
csl = "original-title"
yaml = "original_title"

[[field]]
id = "title-short"
value = "text"
label = "短标题"
storage = "core"
zotero = "native:shortTitle"
csl = "title-short"
yaml = "short_title"

[[field]]
id = "abstract"
value = "text"
label = "摘要"
storage = "core"
zotero = "native:abstractNote"
csl = "abstract"
yaml = "none"

[[field]]
id = "author"
value = "name"
many = true
label = "作者"
storage = "core"
zotero = "creator:author"
csl = "author"
yaml = "author"

[[field]]
id = "contributor"
value = "name"
many = true
label = "贡献者"
storage = "core"
zotero = "creator:contributor"
csl = "contributor"
yaml = "contributor"

[[field]]
id = "editor"
value = "name"
many = true
label = "编者"
storage = "core"
zotero = "creator:editor"
csl = "editor"
yaml = "editor"

[[field]]
id = "translator"
value = "name"
many = true
label = "译者"
storage = "core"
zotero = "creator:translator"
csl = "translator"
yaml = "translator"

[[field]]
id = "collection-editor"
value = "name"
many = true
label = "丛书主编"
storage = "core"
zotero = "creator:seriesEditor"
csl = "collection-editor"
yaml = "series_editor"

[[field]]
id = "container-author"
value = "name"
many = true
label = "图书作者"
storage = "core"
zotero = "creator:bookAuthor"
csl = "container-author"
yaml = "book_author"

[[field]]
id = "reviewed-author"
value = "name"
many = true
label = "被评作者"
storage = "core"
zotero = "creator:reviewedAuthor"
csl = "reviewed-author"
yaml = "reviewed_author"

[[field]]
id = "commenter"
value = "name"
many = true
label = "评论者"
storage = "extension"
zotero = "creator:commenter"
csl = "none"
yaml = "commenter"

[[field]]
id = "cosponsor"
since = "1.1"
value = "name"
many = true
label = "联署人"
storage = "extension"
zotero = "creator:cosponsor"
csl = "none"
yaml = "cosponsor"

[[field]]
id = "attorney-agent"
since = "1.1"
value = "name"
many = true
label = "代理人"
storage = "extension"
zotero = "creator:attorneyAgent"
csl = "none"
yaml = "attorney_agent"

[[field]]
id = "director"
since = "1.3"
value = "name"
many = true
label = "导演"
storage = "core"
zotero = "creator:director"
csl = "director"
yaml = "director"

[[field]]
id = "performer"
since = "1.3"
value = "name"
many = true
label = "演员"
storage = "core"
zotero = "creator:castMember"
csl = "performer"
yaml = "cast_member"

[[field]]
id = "producer"
since = "1.3"
value = "name"
many = true
label = "制片人"
storage = "core"
zotero = "creator:producer"
csl = "producer"
yaml = "producer"

[[field]]
id = "executive-producer"
since = "1.3"
value = "name"
many = true
label = "监制"
storage = "core"
zotero = "creator:executiveProducer"
csl = "executive-producer"
yaml = "executive_producer"

[[field]]
id = "script-writer"
since = "1.3"
value = "name"
many = true
label = "编剧"
storage = "core"
zotero = "creator:scriptwriter"
csl = "script-writer"
yaml = "script_writer"

[[field]]
id = "series-creator"
since = "1.3"
value = "name"
many = true
label = "系列主创"
storage = "core"
zotero = "creator:seriesCreator"
csl = "series-creator"
yaml = "series_creator"

[[field]]
id = "host"
since = "1.3"
value = "name"
many = true
label = "主持人"
storage = "core"
zotero = "creator:host"
csl = "host"
yaml = "host"

[[field]]
id = "guest"
since = "1.3"
value = "name"
many = true
label = "嘉宾"
storage = "core"
zotero = "creator:guest"
csl = "guest"
yaml = "guest"

[[field]]
id = "narrator"
since = "1.3"
value = "name"
many = true
label = "旁白"
storage = "core"
zotero = "creator:narrator"
csl = "narrator"
yaml = "narrator"

[[field]]
id = "organizer"
since = "1.3"
value = "name"
many = true
label = "组织者"
storage = "core"
zotero = "creator:organizer"
csl = "organizer"
yaml = "organizer"

[[field]]
id = "chair"
since = "1.3"
value = "name"
many = true
label = "会议主席"
storage = "core"
zotero = "creator:chair"
csl = "chair"
yaml = "chair"

[[field]]
id = "counsel"
since = "1.3"
value = "name"
many = true
label = "律师"
storage = "extension"
zotero = "creator:counsel"
csl = "none"
yaml = "counsel"

[[field]]
id = "container-title"
value = "text"
label = "所在出版物"
storage = "core"
zotero = "native:publicationTitle"
csl = "container-title"
yaml = "container"

[[field]]
id = "container-title-short"
value = "text"
label = "刊名缩写"
storage = "core"
zotero = "native:journalAbbreviation"
csl = "container-title-short"
yaml = "container_short"

[[field]]
id = "collection-title"
value = "text"
label = "丛书"
storage = "core"
zotero = "native:series"
csl = "collection-title"
yaml = "series"

[[field]]
id = "collection-number"
value = "text"
label = "丛书编号"
storage = "core"
zotero = "native:seriesNumber"
csl = "collection-number"
yaml = "series_number"

[[field]]
id = "journal-series"
value = "text"
label = "期刊辑次"
storage = "extension"
zotero = "native:series"
csl = "none"
yaml = "journal_series"

[[field]]
id = "journal-series-text"
value = "text"
label = "辑次说明"
storage = "extension"
zotero = "native:seriesText"
csl = "none"
yaml = "journal_series_text"

[[field]]
id = "volume"
value = "text"
label = "卷"
storage = "core"
zotero = "native:volume"
csl = "volume"
yaml = "volume"

[[field]]
id = "number-of-volumes"
value = "int"
label = "总卷数"
storage = "core"
zotero = "native:numberOfVolumes"
csl = "number-of-volumes"
yaml = "volumes"

[[field]]
id = "edition"
value = "text"
label = "版次"
storage = "core"
zotero = "native:edition"
csl = "edition"
yaml = "edition"

[[field]]
id = "version"
since = "1.1"
value = "text"
label = "版本"
storage = "core"
zotero = "native:versionNumber"
csl = "version"
yaml = "version"

[[field]]
id = "issue"
value = "text"
label = "期"
storage = "core"
zotero = "native:issue"
csl = "issue"
yaml = "issue"

[[field]]
id = "section"
value = "text"
label = "栏目"
storage = "core"
zotero = "native:section"
csl = "section"
yaml = "section"

[[field]]
id = "chapter-number"
since = "1.1"
value = "text"
label = "会期"
storage = "core"
zotero = "native:session"
csl = "chapter-number"
yaml = "session"

[[field]]
id = "part-number"
value = "text"
label = "分部编号"
storage = "core"
zotero = "native:partNumber"
csl = "part-number"
yaml = "part_number"

[[field]]
id = "part-title"
value = "text"
label = "分部标题"
storage = "core"
zotero = "native:partTitle"
csl = "part-title"
yaml = "part_title"

[[field]]
id = "page"
value = "text"
label = "页码"
storage = "core"
zotero = "native:pages"
csl = "page"
yaml = "page"

[[field]]
id = "number-of-pages"
value = "int"
label = "页数"
storage = "core"
zotero = "native:numPages"
csl = "number-of-pages"
yaml = "pages"

[[field]]
id = "publisher"
value = "text"
label = "出版社"
storage = "core"
zotero = "native:publisher"
csl = "publisher"
yaml = "publisher"

[[field]]
id = "authority"
since = "1.1"
value = "text"
label = "机关"
storage = "core"
zotero = "native:authority"
csl = "authority"
yaml = "authority"

[[field]]
id = "imprint"
value = "text"
label = "出品方"
storage = "extension"
zotero = "extra"
csl = "none"
yaml = "imprint"

[[field]]
id = "publisher-place"
value = "text"
label = "出版地"
storage = "core"
zotero = "native:place"
csl = "publisher-place"
yaml = "place"

[[field]]
id = "issued"
value = "date"
label = "出版时间"
storage = "core"
zotero = "native:date"
csl = "issued"
yaml = "issued"

[[field]]
id = "submitted"
since = "1.1"
value = "date"
label = "申请日期"
storage = "core"
zotero = "native:filingDate"
csl = "submitted"
yaml = "filing_date"

[[field]]
id = "original-date"
value = "date"
label = "原出版时间"
storage = "core"
zotero = "native:originalDate"
csl = "original-date"
yaml = "original_date"

[[field]]
id = "original-publisher"
value = "text"
label = "原出版社"
storage = "core"
zotero = "native:originalPublisher"
csl = "original-publisher"
yaml = "original_publisher"

[[field]]
id = "original-publisher-place"
value = "text"
label = "原出版地"
storage = "core"
zotero = "native:originalPlace"
csl = "original-publisher-place"
yaml = "original_place"

[[field]]
id = "medium"
value = "text"
label = "形式"
storage = "core"
zotero = "native:medium"
csl = "medium"
yaml = "medium"

[[field]]
id = "genre"
value = "text"
label = "类别"
storage = "core"
zotero = "native:type"
csl = "genre"
yaml = "genre"

[[field]]
id = "status"
since = "1.1"
value = "text"
label = "状态"
storage = "core"
zotero = "native:status"
csl = "status"
yaml = "status"

[[field]]
id = "country"
since = "1.1"
value = "text"
label = "国家"
storage = "extension"
zotero = "native:country"
csl = "none"
yaml = "country"

[[field]]
id = "committee"
since = "1.2"
value = "text"
label = "技术委员会"
storage = "extension"
zotero = "native:committee"
csl = "none"
yaml = "committee"

[[field]]
id = "assignee"
since = "1.1"
value = "text"
label = "专利权人"
storage = "extension"
zotero = "native:assignee"
csl = "none"
yaml = "assignee"

[[field]]
id = "price"
value = "struct:money"
label = "定价"
storage = "extension"
zotero = "extra"
csl = "none"
yaml = "price"

[[field]]
id = "rating"
value = "struct:rating"
label = "评分"
storage = "extension"
zotero = "extra"
csl = "none"
yaml = "rating"

[[field]]
id = "number"
since = "1.1"
value = "text"
label = "编号"
storage = "core"
zotero = "native:number"
csl = "number"
yaml = "number"

[[field]]
id = "ISBN"
value = "ident:isbn"
label = "ISBN"
storage = "core"
zotero = "native:ISBN"
csl = "ISBN"
yaml = "isbn"

[[field]]
id = "ISSN"
value = "ident:issn"
label = "ISSN"
storage = "core"
zotero = "native:ISSN"
csl = "ISSN"
yaml = "issn"

[[field]]
id = "DOI"
value = "ident:doi"
label = "DOI"
storage = "core"
zotero = "native:DOI"
csl = "DOI"
yaml = "doi"

[[field]]
id = "PMID"
value = "ident:pmid"
label = "PMID"
storage = "core"
zotero = "native:PMID"
csl = "PMID"
yaml = "pmid"

[[field]]
id = "PMCID"
value = "ident:pmcid"
label = "PMCID"
storage = "core"
zotero = "native:PMCID"
csl = "PMCID"
yaml = "pmcid"

[[field]]
id = "URL"
value = "text"
label = "网址"
storage = "core"
zotero = "native:url"
csl = "URL"
yaml = "url"

[[field]]
id = "accessed"
value = "date"
label = "访问时间"
storage = "core"
zotero = "native:accessDate"
csl = "accessed"
yaml = "accessed"

[[field]]
id = "citation-key"
value = "text"
label = "引用键"
storage = "core"
zotero = "native:citationKey"
csl = "citation-key"
yaml = "citation_key"

[[field]]
id = "archive"
value = "text"
label = "档案馆"
storage = "core"
zotero = "native:archive"
csl = "archive"
yaml = "archive"

[[field]]
id = "archive_location"
value = "text"
label = "馆藏位置"
storage = "core"
zotero = "native:archiveLocation"
csl = "archive_location"
yaml = "archive_location"

[[field]]
id = "source"
value = "text"
label = "文库目录"
storage = "core"
zotero = "native:libraryCatalog"
csl = "source"
yaml = "catalog"

[[field]]
id = "call-number"
value = "text"
label = "索书号"
storage = "core"
zotero = "native:callNumber"
csl = "call-number"
yaml = "call_number"

[[field]]
id = "license"
value = "text"
label = "版权"
storage = "core"
zotero = "native:rights"
csl = "license"
yaml = "rights"

[[field]]
id = "language"
value = "language"
label = "语言"
storage = "core"
zotero = "native:language"
csl = "language"
yaml = "language"

[[field]]
id = "keyword"
value = "text"
many = true
label = "关键词"
storage = "core"
zotero = "tags"
csl = "keyword"
yaml = "keywords"

[[field]]
id = "event-title"
since = "1.3"
value = "text"
label = "会议名称"
storage = "core"
zotero = "native:conferenceName"
csl = "event-title"
yaml = "event_title"

[[field]]
id = "event-place"
since = "1.3"
value = "text"
label = "活动地点"
storage = "core"
zotero = "native:eventPlace"
csl = "event-place"
yaml = "event_place"

[[field]]
id = "dimensions"
since = "1.3"
value = "text"
label = "时长"
storage = "core"
zotero = "native:runningTime"
csl = "dimensions"
yaml = "dimensions"

[[field]]
id = "scale"
since = "1.3"
value = "text"
label = "比例尺"
storage = "core"
zotero = "native:scale"
csl = "scale"
yaml = "scale"

[[field]]
id = "system"
since = "1.3"
value = "text"
label = "系统平台"
storage = "extension"
zotero = "native:system"
csl = "none"
yaml = "system"

[[field]]
id = "programming-language"
since = "1.3"
value = "text"
label = "编程语言"
storage = "extension"
zotero = "native:programmingLanguage"
csl = "none"
yaml = "programming_language"

[[field]]
id = "references"
since = "1.1"
value = "text"
label = "参考"
storage = "core"
zotero = "native:references"
csl = "references"
yaml = "references"

[[field]]
id = "note"
value = "text"
label = "附注"
storage = "core"
zotero = "native:extra"
csl = "note"
yaml = "none"
)toml";

// To change a type, keep `zotero_fields` and `zotero_creators` matched by its mappings, counting
// both registry defaults and overrides. In journalArticle, series comes from journal-series,
// seriesTitle from the overridden collection-title and seriesText from journal-series-text.
// General fields are reused under other labels: patent keeps applicationNumber in call-number and
// priorityNumbers in issue. Each type has one primary creator, with id author, whatever Zotero
// calls the role. Film maps it to creator:director and so does not list director again, which
// would cover that role twice. The keyword field maps to tags, so it has no name in
// `zotero_fields`.
const char* const kTypesToml =
    R"toml(# Item types: for each type its fields in card and front-matter order, its
# creator roles and its body sections, with the Zotero fields and creator types
# that the type has in Zotero's schema (each covered by exactly one mapping).

[[type]]
id = "book"
zotero_fields = ["title", "abstractNote", "series", "seriesNumber", "volume", "numberOfVolumes", "edition", "date", "publisher", "place", "originalDate", "originalPublisher", "originalPlace", "format", "numPages", "ISBN", "DOI", "citationKey", "url", "accessDate", "ISSN", "archive", "archiveLocation", "shortTitle", "language", "libraryCatalog", "callNumber", "rights", "extra"]
zotero_creators = ["author", "contributor", "editor", "translator", "seriesEditor"]
fields = [
  { id = "title", level = "hard" },
  { id = "subtitle" },
  { id = "original-title" },
  { id = "abstract", label = "内容简介" },
  { id = "collection-title" },
  { id = "collection-number" },
  { id = "volume" },
  { id = "number-of-volumes" },
  { id = "edition" },
  { id = "issued", level = "soft" },
  { id = "publisher", level = "soft" },
  { id = "imprint" },
  { id = "publisher-place" },
  { id = "original-date" },
  { id = "original-publisher" },
  { id = "original-publisher-place" },
  { id = "medium", label = "装帧", zotero = "native:format" },
  { id = "number-of-pages" },
  { id = "price" },
  { id = "ISBN", level = "soft" },
  { id = "DOI" },
  { id = "citation-key" },
  { id = "URL" },
  { id = "accessed" },
  { id = "ISSN" },
  { id = "archive" },
  { id = "archive_location" },
  { id = "title-short" },
  { id = "language" },
  { id = "source" },
  { id = "call-number" },
  { id = "license" },
  { id = "rating" },
  { id = "keyword" },
  { id = "note" },
]
creators = [
  { id = "author", primary = true, level = "soft" },
  { id = "contributor" },
  { id = "editor" },
  { id = "translator" },
  { id = "collection-editor" },
]
sections = [
  { id = "abstract", level = "soft", heading = "内容简介" },
  { id = "author-bio" },
  { id = "toc", level = "soft" },
  { id = "body" },
]

[[type]]
id = "bookSection"
zotero_fields = ["title", "abstractNote", "bookTitle", "series", "seriesNumber", "volume", "numberOfVolumes", "edition", "date", "publisher", "place", "originalDate", "originalPublisher", "originalPlace", "format", "pages", "ISBN", "DOI", "citationKey", "url", "accessDate", "ISSN", "archive", "archiveLocation", "shortTitle", "language", "libraryCatalog", "callNumber", "rights", "extra"]
zotero_creators = ["author", "contributor", "editor", "bookAuthor", "translator", "seriesEditor"]
fields = [
  { id = "title", level = "hard" },
  { id = "abstract" },
  { id = "container-title", level = "soft", label = "书名", zotero = "native:bookTitle" },
  { id = "collection-title" },
  { id = "collection-number" },
  { id = "volume" },
  { id = "number-of-volumes" },
  { id = "edition" },
  { id = "issued", level = "soft" },
  { id = "publisher", level = "soft" },
  { id = "publisher-place" },
  { id = "original-date" },
  { id = "original-publisher" },
  { id = "original-publisher-place" },
  { id = "medium", label = "装帧", zotero = "native:format" },
  { id = "page", level = "soft" },
  { id = "ISBN" },
  { id = "DOI" },
  { id = "citation-key" },
  { id = "URL" },
  { id = "accessed" },
  { id = "ISSN" },
  { id = "archive" },
  { id = "archive_location" },
  { id = "title-short" },
  { id = "language" },
  { id = "source" },
  { id = "call-number" },
  { id = "license" },
  { id = "keyword" },
  { id = "note" },
]
creators = [
  { id = "author", primary = true, level = "soft" },
  { id = "contributor" },
  { id = "editor" },
  { id = "container-author" },
  { id = "translator" },
  { id = "collection-editor" },
]
sections = [
  { id = "abstract" },
  { id = "body" },
]

[[type]]
id = "journalArticle"
zotero_fields = ["title", "abstractNote", "publicationTitle", "publisher", "place", "date", "volume", "issue", "section", "partNumber", "partTitle", "pages", "series", "seriesTitle", "seriesText", "journalAbbreviation", "DOI", "citationKey", "url", "accessDate", "PMID", "PMCID", "ISSN", "archive", "archiveLocation", "shortTitle", "language", "libraryCatalog", "callNumber", "rights", "extra"]
zotero_creators = ["author", "contributor", "editor", "translator", "reviewedAuthor"]
fields = [
  { id = "title", level = "hard" },
  { id = "abstract" },
  { id = "container-title", level = "soft", label = "期刊" },
  { id = "publisher" },
  { id = "publisher-place" },
  { id = "issued", level = "soft" },
  { id = "volume" },
  { id = "issue" },
  { id = "section" },
  { id = "part-number" },
  { id = "part-title" },
  { id = "page" },
  { id = "journal-series" },
  { id = "collection-title", label = "丛刊名", zotero = "native:seriesTitle" },
  { id = "journal-series-text" },
  { id = "container-title-short" },
  { id = "DOI" },
  { id = "citation-key" },
  { id = "URL" },
  { id = "accessed" },
  { id = "PMID" },
  { id = "PMCID" },
  { id = "ISSN" },
  { id = "archive" },
  { id = "archive_location" },
  { id = "title-short" },
  { id = "language" },
  { id = "source" },
  { id = "call-number" },
  { id = "license" },
  { id = "keyword" },
  { id = "note" },
]
creators = [
  { id = "author", primary = true, level = "soft" },
  { id = "contributor" },
  { id = "editor" },
  { id = "translator" },
  { id = "reviewed-author" },
]
sections = [
  { id = "abstract", level = "soft" },
  { id = "body" },
]

[[type]]
id = "thesis"
zotero_fields = ["title", "abstractNote", "thesisType", "university", "place", "date", "series", "seriesNumber", "numPages", "DOI", "ISBN", "citationKey", "url", "accessDate", "ISSN", "archive", "archiveLocation", "shortTitle", "language", "libraryCatalog", "callNumber", "rights", "extra"]
zotero_creators = ["author", "contributor"]
fields = [
  { id = "title", level = "hard" },
  { id = "abstract" },
  { id = "genre", label = "学位类型", zotero = "native:thesisType" },
  { id = "publisher", level = "soft", label = "学校", zotero = "native:university" },
  { id = "publisher-place" },
  { id = "issued", level = "soft" },
  { id = "collection-title" },
  { id = "collection-number" },
  { id = "number-of-pages" },
  { id = "DOI" },
  { id = "ISBN" },
  { id = "citation-key" },
  { id = "URL" },
  { id = "accessed" },
  { id = "ISSN" },
  { id = "archive" },
  { id = "archive_location" },
  { id = "title-short" },
  { id = "language" },
  { id = "source" },
  { id = "call-number" },
  { id = "license" },
  { id = "keyword" },
  { id = "note" },
]
creators = [
  { id = "author", primary = true, level = "soft" },
  { id = "contributor" },
]
sections = [
  { id = "abstract", level = "soft" },
  { id = "toc" },
  { id = "body" },
]

[[type]]
id = "webpage"
zotero_fields = ["title", "abstractNote", "websiteTitle", "websiteType", "date", "publisher", "place", "DOI", "citationKey", "url", "accessDate", "shortTitle", "language", "rights", "extra"]
zotero_creators = ["author", "contributor", "translator"]
fields = [
  { id = "title", level = "hard" },
  { id = "abstract" },
  { id = "container-title", label = "网站", zotero = "native:websiteTitle" },
  { id = "genre", label = "网站类型", zotero = "native:websiteType" },
  { id = "issued", label = "发布时间" },
  { id = "publisher" },
  { id = "publisher-place" },
  { id = "DOI" },
  { id = "citation-key" },
  { id = "URL" },
  { id = "accessed" },
  { id = "title-short" },
  { id = "language" },
  { id = "license" },
  { id = "keyword" },
  { id = "note" },
]
creators = [
  { id = "author", primary = true },
  { id = "contributor" },
  { id = "translator" },
]
sections = [
  { id = "abstract" },
  { id = "body", level = "soft" },
]

[[type]]
id = "blogPost"
zotero_fields = ["title", "abstractNote", "blogTitle", "websiteType", "date", "DOI", "citationKey", "url", "accessDate", "ISSN", "shortTitle", "language", "rights", "extra"]
zotero_creators = ["author", "translator", "commenter", "contributor"]
fields = [
  { id = "title", level = "hard" },
  { id = "abstract" },
  { id = "container-title", label = "博客", zotero = "native:blogTitle" },
  { id = "genre", label = "网站类型", zotero = "native:websiteType" },
  { id = "issued", level = "soft", label = "发布时间" },
  { id = "DOI" },
  { id = "citation-key" },
  { id = "URL" },
  { id = "accessed" },
  { id = "ISSN" },
  { id = "title-short" },
  { id = "language" },
  { id = "license" },
  { id = "keyword" },
  { id = "note" },
]
creators = [
  { id = "author", primary = true, level = "soft" },
  { id = "translator" },
  { id = "commenter" },
  { id = "contributor" },
]
sections = [
  { id = "abstract" },
  { id = "body", level = "soft" },
]

[[type]]
id = "newspaperArticle"
zotero_fields = ["title", "abstractNote", "publicationTitle", "publisher", "place", "date", "volume", "issue", "edition", "section", "pages", "ISSN", "DOI", "citationKey", "url", "accessDate", "archive", "archiveLocation", "shortTitle", "language", "libraryCatalog", "callNumber", "rights", "extra"]
zotero_creators = ["author", "contributor", "translator", "reviewedAuthor"]
fields = [
  { id = "title", level = "hard" },
  { id = "abstract" },
  { id = "container-title", level = "soft", label = "报纸" },
  { id = "publisher" },
  { id = "publisher-place" },
  { id = "issued", level = "soft", label = "发布时间" },
  { id = "volume" },
  { id = "issue" },
  { id = "edition" },
  { id = "section" },
  { id = "page" },
  { id = "ISSN" },
  { id = "DOI" },
  { id = "citation-key" },
  { id = "URL" },
  { id = "accessed" },
  { id = "archive" },
  { id = "archive_location" },
  { id = "title-short" },
  { id = "language" },
  { id = "source" },
  { id = "call-number" },
  { id = "license" },
  { id = "keyword" },
  { id = "note" },
]
creators = [
  { id = "author", primary = true },
  { id = "contributor" },
  { id = "translator" },
  { id = "reviewed-author" },
]
sections = [
  { id = "abstract" },
  { id = "body", level = "soft" },
]

[[type]]
id = "report"
zotero_fields = ["title", "abstractNote", "reportNumber", "reportType", "institution", "place", "date", "seriesTitle", "seriesNumber", "pages", "DOI", "ISBN", "citationKey", "url", "accessDate", "ISSN", "archive", "archiveLocation", "shortTitle", "language", "libraryCatalog", "callNumber", "rights", "extra"]
zotero_creators = ["author", "editor", "contributor", "translator", "seriesEditor"]
fields = [
  { id = "title", level = "hard" },
  { id = "abstract" },
  { id = "number", label = "报告编号", zotero = "native:reportNumber" },
  { id = "genre", label = "报告类型", zotero = "native:reportType" },
  { id = "publisher", level = "soft", label = "机构", zotero = "native:institution" },
  { id = "publisher-place" },
  { id = "issued", level = "soft" },
  { id = "collection-title", label = "丛编", zotero = "native:seriesTitle" },
  { id = "collection-number", label = "丛编号" },
  { id = "page" },
  { id = "DOI" },
  { id = "ISBN" },
  { id = "citation-key" },
  { id = "URL" },
  { id = "accessed" },
  { id = "ISSN" },
  { id = "archive" },
  { id = "archive_location" },
  { id = "title-short" },
  { id = "language" },
  { id = "source" },
  { id = "call-number" },
  { id = "license" },
  { id = "keyword" },
  { id = "note" },
]
creators = [
  { id = "author", primary = true, level = "soft" },
  { id = "editor" },
  { id = "contributor" },
  { id = "translator" },
  { id = "collection-editor" },
]
sections = [
  { id = "abstract", level = "soft" },
  { id = "body" },
]

[[type]]
id = "statute"
zotero_fields = ["nameOfAct", "abstractNote", "code", "codeNumber", "publicLawNumber", "dateEnacted", "pages", "section", "session", "history", "DOI", "citationKey", "url", "accessDate", "shortTitle", "language", "rights", "extra"]
zotero_creators = ["author", "contributor"]
fields = [
  { id = "title", level = "hard", label = "法规名称", zotero = "native:nameOfAct" },
  { id = "abstract" },
  { id = "container-title", label = "法典", zotero = "native:code" },
  { id = "volume", label = "法典卷", zotero = "native:codeNumber" },
  { id = "number", label = "法规编号", zotero = "native:publicLawNumber" },
  { id = "issued", level = "soft", label = "颁布日期", zotero = "native:dateEnacted" },
  { id = "page" },
  { id = "section", label = "条款" },
  { id = "chapter-number" },
  { id = "references", label = "沿革", zotero = "native:history" },
  { id = "DOI" },
  { id = "citation-key" },
  { id = "URL" },
  { id = "accessed" },
  { id = "title-short" },
  { id = "language" },
  { id = "license" },
  { id = "keyword" },
  { id = "note" },
]
creators = [
  { id = "author", primary = true },
  { id = "contributor" },
]
sections = [
  { id = "abstract" },
  { id = "body", level = "soft" },
]

[[type]]
id = "bill"
zotero_fields = ["title", "abstractNote", "billNumber", "code", "codeVolume", "section", "codePages", "legislativeBody", "session", "history", "date", "DOI", "citationKey", "url", "accessDate", "shortTitle", "language", "rights", "extra"]
zotero_creators = ["sponsor", "cosponsor", "contributor"]
fields = [
  { id = "title", level = "hard" },
  { id = "abstract" },
  { id = "number", level = "soft", label = "法案号", zotero = "native:billNumber" },
  { id = "container-title", label = "法典", zotero = "native:code" },
  { id = "volume", label = "法典卷", zotero = "native:codeVolume" },
  { id = "section", label = "条款" },
  { id = "page", zotero = "native:codePages" },
  { id = "authority", label = "立法机构", zotero = "native:legislativeBody" },
  { id = "chapter-number" },
  { id = "references", label = "沿革", zotero = "native:history" },
  { id = "issued", level = "soft" },
  { id = "DOI" },
  { id = "citation-key" },
  { id = "URL" },
  { id = "accessed" },
  { id = "title-short" },
  { id = "language" },
  { id = "license" },
  { id = "keyword" },
  { id = "note" },
]
creators = [
  { id = "author", primary = true, label = "提案人", zotero = "creator:sponsor" },
  { id = "cosponsor" },
  { id = "contributor" },
]
sections = [
  { id = "abstract" },
  { id = "body", level = "soft" },
]

[[type]]
id = "dataset"
zotero_fields = ["title", "abstractNote", "identifier", "type", "versionNumber", "date", "repository", "repositoryLocation", "format", "DOI", "citationKey", "url", "accessDate", "archive", "archiveLocation", "shortTitle", "language", "libraryCatalog", "callNumber", "rights", "extra"]
zotero_creators = ["author", "contributor"]
fields = [
  { id = "title", level = "hard" },
  { id = "abstract" },
  { id = "number", label = "标识符", zotero = "native:identifier" },
  { id = "genre", label = "数据类型" },
  { id = "version" },
  { id = "issued", level = "soft" },
  { id = "publisher", level = "soft", label = "存储库", zotero = "native:repository" },
  { id = "publisher-place", label = "存储库所在地", zotero = "native:repositoryLocation" },
  { id = "medium", label = "格式", zotero = "native:format" },
  { id = "DOI" },
  { id = "citation-key" },
  { id = "URL" },
  { id = "accessed" },
  { id = "archive" },
  { id = "archive_location" },
  { id = "title-short" },
  { id = "language" },
  { id = "source" },
  { id = "call-number" },
  { id = "license" },
  { id = "keyword" },
  { id = "note" },
]
creators = [
  { id = "author", primary = true, level = "soft" },
  { id = "contributor" },
]
sections = [
  { id = "abstract", level = "soft" },
  { id = "body" },
]

[[type]]
id = "preprint"
zotero_fields = ["title", "abstractNote", "genre", "repository", "archiveID", "place", "date", "series", "seriesNumber", "DOI", "citationKey", "url", "accessDate", "archive", "archiveLocation", "shortTitle", "language", "libraryCatalog", "callNumber", "rights", "extra"]
zotero_creators = ["author", "contributor", "editor", "translator", "reviewedAuthor"]
fields = [
  { id = "title", level = "hard" },
  { id = "abstract" },
  { id = "genre", zotero = "native:genre" },
  { id = "publisher", level = "soft", label = "平台", zotero = "native:repository" },
  { id = "number", label = "预印本编号", zotero = "native:archiveID" },
  { id = "publisher-place" },
  { id = "issued", level = "soft" },
  { id = "collection-title" },
  { id = "collection-number" },
  { id = "DOI" },
  { id = "citation-key" },
  { id = "URL" },
  { id = "accessed" },
  { id = "archive" },
  { id = "archive_location" },
  { id = "title-short" },
  { id = "language" },
  { id = "source" },
  { id = "call-number" },
  { id = "license" },
  { id = "keyword" },
  { id = "note" },
]
creators = [
  { id = "author", primary = true, level = "soft" },
  { id = "contributor" },
  { id = "editor" },
  { id = "translator" },
  { id = "reviewed-author" },
]
sections = [
  { id = "abstract", level = "soft" },
  { id = "body" },
]

[[type]]
id = "patent"
zotero_fields = ["title", "abstractNote", "place", "country", "assignee", "issuingAuthority", "patentNumber", "filingDate", "pages", "applicationNumber", "priorityNumbers", "issueDate", "priorityDate", "references", "legalStatus", "DOI", "citationKey", "url", "accessDate", "shortTitle", "language", "rights", "extra"]
zotero_creators = ["inventor", "attorneyAgent", "contributor"]
fields = [
  { id = "title", level = "hard" },
  { id = "abstract" },
  { id = "publisher-place", label = "地点" },
  { id = "country" },
  { id = "assignee" },
  { id = "authority", label = "授权机关", zotero = "native:issuingAuthority" },
  { id = "number", level = "soft", label = "专利号", zotero = "native:patentNumber" },
  { id = "submitted" },
  { id = "page" },
  { id = "call-number", label = "申请号", zotero = "native:applicationNumber" },
  { id = "issue", label = "优先权号", zotero = "native:priorityNumbers" },
  { id = "issued", level = "soft", label = "公告日期", zotero = "native:issueDate" },
  { id = "original-date", label = "优先权日", zotero = "native:priorityDate" },
  { id = "references" },
  { id = "status", label = "法律状态", zotero = "native:legalStatus" },
  { id = "DOI" },
  { id = "citation-key" },
  { id = "URL" },
  { id = "accessed" },
  { id = "title-short" },
  { id = "language" },
  { id = "license" },
  { id = "keyword" },
  { id = "note" },
]
creators = [
  { id = "author", primary = true, level = "soft", label = "发明人", zotero = "creator:inventor" },
  { id = "attorney-agent" },
  { id = "contributor" },
]
sections = [
  { id = "abstract", level = "soft" },
  { id = "body" },
]

[[type]]
id = "standard"
zotero_fields = ["title", "abstractNote", "organization", "committee", "type", "number", "versionNumber", "edition", "status", "date", "publisher", "place", "partNumber", "partTitle", "ISBN", "DOI", "citationKey", "url", "accessDate", "archive", "archiveLocation", "shortTitle", "numPages", "language", "libraryCatalog", "callNumber", "rights", "extra"]
zotero_creators = ["author", "editor", "contributor"]
fields = [
  { id = "title", level = "hard" },
  { id = "abstract" },
  { id = "authority", level = "soft", label = "发布机构", zotero = "native:organization" },
  { id = "committee" },
  { id = "genre", label = "标准类型" },
  { id = "number", label = "标准号" },
  { id = "version" },
  { id = "edition" },
  { id = "status" },
  { id = "issued", level = "soft", label = "发布日期" },
  { id = "publisher" },
  { id = "publisher-place" },
  { id = "part-number" },
  { id = "part-title" },
  { id = "ISBN" },
  { id = "DOI" },
  { id = "citation-key" },
  { id = "URL" },
  { id = "accessed" },
  { id = "archive" },
  { id = "archive_location" },
  { id = "title-short" },
  { id = "number-of-pages" },
  { id = "language" },
  { id = "source" },
  { id = "call-number" },
  { id = "license" },
  { id = "keyword" },
  { id = "note" },
]
creators = [
  { id = "author", primary = true },
  { id = "editor" },
  { id = "contributor" },
]
sections = [
  { id = "abstract", level = "soft" },
  { id = "body" },
]

[[type]]
id = "conferencePaper"
zotero_fields = ["title", "abstractNote", "proceedingsTitle", "conferenceName", "publisher", "place", "date", "eventPlace", "volume", "issue", "numberOfVolumes", "pages", "series", "seriesNumber", "DOI", "ISBN", "citationKey", "url", "accessDate", "ISSN", "archive", "archiveLocation", "shortTitle", "language", "libraryCatalog", "callNumber", "rights", "extra"]
zotero_creators = ["author", "contributor", "editor", "translator", "seriesEditor"]
fields = [
  { id = "title", level = "hard" },
  { id = "abstract" },
  { id = "container-title", label = "会议录", zotero = "native:proceedingsTitle" },
  { id = "event-title" },
  { id = "publisher" },
  { id = "publisher-place" },
  { id = "issued", level = "soft" },
  { id = "event-place", label = "会议地点" },
  { id = "volume" },
  { id = "issue" },
  { id = "number-of-volumes" },
  { id = "page" },
  { id = "collection-title" },
  { id = "collection-number" },
  { id = "DOI" },
  { id = "ISBN" },
  { id = "citation-key" },
  { id = "URL" },
  { id = "accessed" },
  { id = "ISSN" },
  { id = "archive" },
  { id = "archive_location" },
  { id = "title-short" },
  { id = "language" },
  { id = "source" },
  { id = "call-number" },
  { id = "license" },
  { id = "keyword" },
  { id = "note" },
]
creators = [
  { id = "author", primary = true, level = "soft" },
  { id = "contributor" },
  { id = "editor" },
  { id = "translator" },
  { id = "collection-editor" },
]
sections = [
  { id = "abstract" },
  { id = "body" },
]

[[type]]
id = "encyclopediaArticle"
zotero_fields = ["title", "abstractNote", "encyclopediaTitle", "series", "seriesNumber", "volume", "numberOfVolumes", "edition", "date", "publisher", "place", "pages", "ISBN", "DOI", "citationKey", "url", "accessDate", "archive", "archiveLocation", "shortTitle", "language", "libraryCatalog", "callNumber", "rights", "extra"]
zotero_creators = ["author", "contributor", "editor", "translator", "seriesEditor"]
fields = [
  { id = "title", level = "hard" },
  { id = "abstract" },
  { id = "container-title", label = "百科全书名", zotero = "native:encyclopediaTitle" },
  { id = "collection-title" },
  { id = "collection-number" },
  { id = "volume" },
  { id = "number-of-volumes" },
  { id = "edition" },
  { id = "issued", level = "soft" },
  { id = "publisher" },
  { id = "publisher-place" },
  { id = "page" },
  { id = "ISBN" },
  { id = "DOI" },
  { id = "citation-key" },
  { id = "URL" },
  { id = "accessed" },
  { id = "archive" },
  { id = "archive_location" },
  { id = "title-short" },
  { id = "language" },
  { id = "source" },
  { id = "call-number" },
  { id = "license" },
  { id = "keyword" },
  { id = "note" },
]
creators = [
  { id = "author", primary = true, level = "soft" },
  { id = "contributor" },
  { id = "editor" },
  { id = "translator" },
  { id = "collection-editor" },
]
sections = [
  { id = "abstract" },
  { id = "body" },
]

[[type]]
id = "dictionaryEntry"
zotero_fields = ["title", "abstractNote", "dictionaryTitle", "series", "seriesNumber", "volume", "numberOfVolumes", "edition", "date", "publisher", "place", "pages", "ISBN", "DOI", "citationKey", "url", "accessDate", "archive", "archiveLocation", "shortTitle", "language", "libraryCatalog", "callNumber", "rights", "extra"]
zotero_creators = ["author", "contributor", "editor", "translator", "seriesEditor"]
fields = [
  { id = "title", level = "hard" },
  { id = "abstract" },
  { id = "container-title", label = "词典名", zotero = "native:dictionaryTitle" },
  { id = "collection-title" },
  { id = "collection-number" },
  { id = "volume" },
  { id = "number-of-volumes" },
  { id = "edition" },
  { id = "issued", level = "soft" },
  { id = "publisher" },
  { id = "publisher-place" },
  { id = "page" },
  { id = "ISBN" },
  { id = "DOI" },
  { id = "citation-key" },
  { id = "URL" },
  { id = "accessed" },
  { id = "archive" },
  { id = "archive_location" },
  { id = "title-short" },
  { id = "language" },
  { id = "source" },
  { id = "call-number" },
  { id = "license" },
  { id = "keyword" },
  { id = "note" },
]
creators = [
  { id = "author", primary = true, level = "soft" },
  { id = "contributor" },
  { id = "editor" },
  { id = "translator" },
  { id = "collection-editor" },
]
sections = [
  { id = "abstract" },
  { id = "body" },
]

[[type]]
id = "magazineArticle"
zotero_fields = ["title", "abstractNote", "publicationTitle", "publisher", "place", "date", "volume", "issue", "pages", "ISSN", "DOI", "citationKey", "url", "accessDate", "archive", "archiveLocation", "shortTitle", "language", "libraryCatalog", "callNumber", "rights", "extra"]
zotero_creators = ["author", "contributor", "translator", "reviewedAuthor"]
fields = [
  { id = "title", level = "hard" },
  { id = "abstract" },
  { id = "container-title", label = "杂志名" },
  { id = "publisher" },
  { id = "publisher-place" },
  { id = "issued", level = "soft" },
  { id = "volume" },
  { id = "issue" },
  { id = "page" },
  { id = "ISSN" },
  { id = "DOI" },
  { id = "citation-key" },
  { id = "URL" },
  { id = "accessed" },
  { id = "archive" },
  { id = "archive_location" },
  { id = "title-short" },
  { id = "language" },
  { id = "source" },
  { id = "call-number" },
  { id = "license" },
  { id = "keyword" },
  { id = "note" },
]
creators = [
  { id = "author", primary = true, level = "soft" },
  { id = "contributor" },
  { id = "translator" },
  { id = "reviewed-author" },
]
sections = [
  { id = "abstract" },
  { id = "body" },
]

[[type]]
id = "forumPost"
zotero_fields = ["title", "abstractNote", "forumTitle", "postType", "date", "DOI", "citationKey", "url", "accessDate", "shortTitle", "language", "rights", "extra"]
zotero_creators = ["author", "contributor"]
fields = [
  { id = "title", level = "hard" },
  { id = "abstract" },
  { id = "container-title", label = "平台 / 版块", zotero = "native:forumTitle" },
  { id = "genre", label = "帖子类型", zotero = "native:postType" },
  { id = "issued", level = "soft" },
  { id = "DOI" },
  { id = "citation-key" },
  { id = "URL" },
  { id = "accessed" },
  { id = "title-short" },
  { id = "language" },
  { id = "license" },
  { id = "keyword" },
  { id = "note" },
]
creators = [
  { id = "author", primary = true, level = "soft" },
  { id = "contributor" },
]
sections = [
  { id = "abstract" },
  { id = "body", level = "soft" },
]

[[type]]
id = "manuscript"
zotero_fields = ["title", "abstractNote", "manuscriptType", "institution", "place", "date", "numPages", "number", "DOI", "citationKey", "url", "accessDate", "archive", "archiveLocation", "shortTitle", "language", "libraryCatalog", "callNumber", "rights", "extra"]
zotero_creators = ["author", "contributor", "translator"]
fields = [
  { id = "title", level = "hard" },
  { id = "abstract" },
  { id = "genre", label = "手稿类型", zotero = "native:manuscriptType" },
  { id = "publisher", label = "收藏机构", zotero = "native:institution" },
  { id = "publisher-place" },
  { id = "issued", level = "soft" },
  { id = "number-of-pages" },
  { id = "number" },
  { id = "DOI" },
  { id = "citation-key" },
  { id = "URL" },
  { id = "accessed" },
  { id = "archive" },
  { id = "archive_location" },
  { id = "title-short" },
  { id = "language" },
  { id = "source" },
  { id = "call-number" },
  { id = "license" },
  { id = "keyword" },
  { id = "note" },
]
creators = [
  { id = "author", primary = true, level = "soft" },
  { id = "contributor" },
  { id = "translator" },
]
sections = [
  { id = "abstract" },
  { id = "body" },
]

[[type]]
id = "presentation"
zotero_fields = ["title", "abstractNote", "presentationType", "date", "meetingName", "place", "series", "sessionTitle", "DOI", "citationKey", "url", "accessDate", "shortTitle", "language", "rights", "extra"]
zotero_creators = ["presenter", "chair", "organizer", "contributor", "translator"]
fields = [
  { id = "title", level = "hard" },
  { id = "abstract" },
  { id = "genre", label = "报告类型", zotero = "native:presentationType" },
  { id = "issued", level = "soft" },
  { id = "event-title", zotero = "native:meetingName" },
  { id = "publisher-place" },
  { id = "collection-title" },
  { id = "container-title", label = "分会场", zotero = "native:sessionTitle" },
  { id = "DOI" },
  { id = "citation-key" },
  { id = "URL" },
  { id = "accessed" },
  { id = "title-short" },
  { id = "language" },
  { id = "license" },
  { id = "keyword" },
  { id = "note" },
]
creators = [
  { id = "author", primary = true, level = "soft", label = "报告人", zotero = "creator:presenter" },
  { id = "chair" },
  { id = "organizer" },
  { id = "contributor" },
  { id = "translator" },
]
sections = [
  { id = "abstract" },
  { id = "body" },
]

[[type]]
id = "computerProgram"
zotero_fields = ["title", "abstractNote", "seriesTitle", "versionNumber", "date", "system", "company", "place", "programmingLanguage", "rights", "citationKey", "url", "accessDate", "DOI", "ISBN", "archive", "archiveLocation", "libraryCatalog", "callNumber", "shortTitle", "extra"]
zotero_creators = ["programmer", "contributor"]
fields = [
  { id = "title", level = "hard" },
  { id = "abstract" },
  { id = "collection-title", label = "所属系列", zotero = "native:seriesTitle" },
  { id = "version" },
  { id = "issued", level = "soft" },
  { id = "system" },
  { id = "publisher", label = "公司", zotero = "native:company" },
  { id = "publisher-place" },
  { id = "programming-language" },
  { id = "license" },
  { id = "citation-key" },
  { id = "URL" },
  { id = "accessed" },
  { id = "DOI" },
  { id = "ISBN" },
  { id = "archive" },
  { id = "archive_location" },
  { id = "source" },
  { id = "call-number" },
  { id = "title-short" },
  { id = "keyword" },
  { id = "note" },
]
creators = [
  { id = "author", primary = true, level = "soft", label = "开发者", zotero = "creator:programmer" },
  { id = "contributor" },
]
sections = [
  { id = "abstract" },
  { id = "body" },
]

[[type]]
id = "map"
zotero_fields = ["title", "abstractNote", "mapType", "scale", "seriesTitle", "edition", "publisher", "place", "date", "DOI", "ISBN", "citationKey", "url", "accessDate", "archive", "archiveLocation", "shortTitle", "language", "libraryCatalog", "callNumber", "rights", "extra"]
zotero_creators = ["cartographer", "contributor", "seriesEditor"]
fields = [
  { id = "title", level = "hard" },
  { id = "abstract" },
  { id = "genre", label = "地图类型", zotero = "native:mapType" },
  { id = "scale" },
  { id = "collection-title", label = "图组", zotero = "native:seriesTitle" },
  { id = "edition" },
  { id = "publisher" },
  { id = "publisher-place" },
  { id = "issued", level = "soft" },
  { id = "DOI" },
  { id = "ISBN" },
  { id = "citation-key" },
  { id = "URL" },
  { id = "accessed" },
  { id = "archive" },
  { id = "archive_location" },
  { id = "title-short" },
  { id = "language" },
  { id = "source" },
  { id = "call-number" },
  { id = "license" },
  { id = "keyword" },
  { id = "note" },
]
creators = [
  { id = "author", primary = true, level = "soft", label = "制图者", zotero = "creator:cartographer" },
  { id = "contributor" },
  { id = "collection-editor" },
]
sections = [
  { id = "abstract" },
  { id = "body" },
]

[[type]]
id = "artwork"
zotero_fields = ["title", "abstractNote", "artworkMedium", "artworkSize", "date", "eventPlace", "DOI", "citationKey", "url", "accessDate", "archive", "archiveLocation", "shortTitle", "language", "libraryCatalog", "callNumber", "rights", "extra"]
zotero_creators = ["artist", "contributor"]
fields = [
  { id = "title", level = "hard" },
  { id = "abstract" },
  { id = "medium", label = "材质", zotero = "native:artworkMedium" },
  { id = "dimensions", label = "尺寸", zotero = "native:artworkSize" },
  { id = "issued", level = "soft" },
  { id = "event-place", label = "展出地点" },
  { id = "DOI" },
  { id = "citation-key" },
  { id = "URL" },
  { id = "accessed" },
  { id = "archive" },
  { id = "archive_location" },
  { id = "title-short" },
  { id = "language" },
  { id = "source" },
  { id = "call-number" },
  { id = "license" },
  { id = "keyword" },
  { id = "note" },
]
creators = [
  { id = "author", primary = true, level = "soft", label = "艺术家", zotero = "creator:artist" },
  { id = "contributor" },
]
sections = [
  { id = "abstract" },
  { id = "body" },
]

[[type]]
id = "videoRecording"
zotero_fields = ["title", "abstractNote", "videoRecordingFormat", "seriesTitle", "volume", "numberOfVolumes", "studio", "place", "date", "runningTime", "ISBN", "DOI", "citationKey", "url", "accessDate", "archive", "archiveLocation", "shortTitle", "language", "libraryCatalog", "callNumber", "rights", "extra"]
zotero_creators = ["creator", "director", "producer", "scriptwriter", "executiveProducer", "castMember", "host", "guest", "narrator", "translator", "contributor"]
fields = [
  { id = "title", level = "hard" },
  { id = "abstract" },
  { id = "medium", label = "格式", zotero = "native:videoRecordingFormat" },
  { id = "collection-title", label = "所属系列", zotero = "native:seriesTitle" },
  { id = "volume" },
  { id = "number-of-volumes" },
  { id = "publisher", label = "出品公司", zotero = "native:studio" },
  { id = "publisher-place" },
  { id = "issued", level = "soft" },
  { id = "dimensions" },
  { id = "ISBN" },
  { id = "DOI" },
  { id = "citation-key" },
  { id = "URL" },
  { id = "accessed" },
  { id = "archive" },
  { id = "archive_location" },
  { id = "title-short" },
  { id = "language" },
  { id = "source" },
  { id = "call-number" },
  { id = "license" },
  { id = "keyword" },
  { id = "note" },
]
creators = [
  { id = "author", primary = true, level = "soft", label = "创作者", zotero = "creator:creator" },
  { id = "director" },
  { id = "producer" },
  { id = "script-writer" },
  { id = "executive-producer" },
  { id = "performer" },
  { id = "host" },
  { id = "guest" },
  { id = "narrator" },
  { id = "translator" },
  { id = "contributor" },
]
sections = [
  { id = "abstract" },
  { id = "body" },
]

[[type]]
id = "film"
zotero_fields = ["title", "abstractNote", "distributor", "place", "date", "genre", "videoRecordingFormat", "runningTime", "DOI", "citationKey", "url", "accessDate", "archive", "archiveLocation", "shortTitle", "language", "libraryCatalog", "callNumber", "rights", "extra"]
zotero_creators = ["director", "producer", "scriptwriter", "castMember", "host", "guest", "narrator", "translator", "contributor"]
fields = [
  { id = "title", level = "hard" },
  { id = "abstract" },
  { id = "publisher", label = "发行方", zotero = "native:distributor" },
  { id = "publisher-place" },
  { id = "issued", level = "soft" },
  { id = "genre", label = "类型", zotero = "native:genre" },
  { id = "medium", label = "格式", zotero = "native:videoRecordingFormat" },
  { id = "dimensions", label = "片长" },
  { id = "DOI" },
  { id = "citation-key" },
  { id = "URL" },
  { id = "accessed" },
  { id = "archive" },
  { id = "archive_location" },
  { id = "title-short" },
  { id = "language" },
  { id = "source" },
  { id = "call-number" },
  { id = "license" },
  { id = "keyword" },
  { id = "note" },
]
creators = [
  { id = "author", primary = true, level = "soft", label = "导演", zotero = "creator:director" },
  { id = "producer" },
  { id = "script-writer" },
  { id = "performer" },
  { id = "host" },
  { id = "guest" },
  { id = "narrator" },
  { id = "translator" },
  { id = "contributor" },
]
sections = [
  { id = "abstract" },
  { id = "body" },
]

[[type]]
id = "podcast"
zotero_fields = ["title", "abstractNote", "seriesTitle", "episodeNumber", "audioFileType", "date", "publisher", "place", "runningTime", "DOI", "citationKey", "url", "accessDate", "shortTitle", "language", "rights", "extra"]
zotero_creators = ["podcaster", "guest", "producer", "executiveProducer", "seriesCreator", "director", "scriptwriter", "castMember", "translator", "contributor"]
fields = [
  { id = "title", level = "hard" },
  { id = "abstract" },
  { id = "collection-title", label = "播客名", zotero = "native:seriesTitle" },
  { id = "number", label = "集数", zotero = "native:episodeNumber" },
  { id = "medium", label = "文件格式", zotero = "native:audioFileType" },
  { id = "issued", level = "soft" },
  { id = "publisher" },
  { id = "publisher-place" },
  { id = "dimensions" },
  { id = "DOI" },
  { id = "citation-key" },
  { id = "URL" },
  { id = "accessed" },
  { id = "title-short" },
  { id = "language" },
  { id = "license" },
  { id = "keyword" },
  { id = "note" },
]
creators = [
  { id = "author", primary = true, level = "soft", label = "主播", zotero = "creator:podcaster" },
  { id = "guest" },
  { id = "producer" },
  { id = "executive-producer" },
  { id = "series-creator" },
  { id = "director" },
  { id = "script-writer" },
  { id = "performer" },
  { id = "translator" },
  { id = "contributor" },
]
sections = [
  { id = "abstract" },
  { id = "body" },
]

[[type]]
id = "case"
zotero_fields = ["caseName", "abstractNote", "court", "dateDecided", "docketNumber", "reporter", "reporterVolume", "firstPage", "history", "DOI", "citationKey", "url", "accessDate", "shortTitle", "language", "rights", "extra"]
zotero_creators = ["author", "counsel", "contributor"]
fields = [
  { id = "title", level = "hard", label = "案件名称", zotero = "native:caseName" },
  { id = "abstract" },
  { id = "authority", label = "法院", zotero = "native:court" },
  { id = "issued", level = "soft", label = "判决日期", zotero = "native:dateDecided" },
  { id = "number", label = "案号", zotero = "native:docketNumber" },
  { id = "container-title", label = "判例汇编", zotero = "native:reporter" },
  { id = "volume", label = "汇编卷次", zotero = "native:reporterVolume" },
  { id = "page", label = "起始页", zotero = "native:firstPage" },
  { id = "references", label = "沿革", zotero = "native:history" },
  { id = "DOI" },
  { id = "citation-key" },
  { id = "URL" },
  { id = "accessed" },
  { id = "title-short" },
  { id = "language" },
  { id = "license" },
  { id = "keyword" },
  { id = "note" },
]
creators = [
  { id = "author", primary = true, level = "soft" },
  { id = "counsel" },
  { id = "contributor" },
]
sections = [
  { id = "abstract" },
  { id = "body" },
]
)toml";

// The ids here are the ones used in each type's `sections` list, and that list, not this table,
// sets the order. Book, for example, uses abstract, author-bio, toc, body and renames the first
// heading to 内容简介, while thesis keeps the default 摘要 and leaves out author-bio. Body has no
// heading and comes last in each type, so its text follows directly on the section before it. The
// abstract section names the abstract field, whose registry entry has yaml "none", so that text
// gets no front-matter key.
const char* const kSectionsToml =
    R"toml(# Body sections of an item's Markdown document. After the title the body is
# written as level-2 sections in the order of the item type's section list.
# `heading` is the default sub-heading (a type may rename it); a section
# without one gets no sub-heading and runs on after the previous section.
# `field` projects the section into a field as well, so one extraction fills
# both.

[[section]]
id = "abstract"
heading = "摘要"
field = "abstract"

[[section]]
id = "author-bio"
heading = "作者简介"

[[section]]
id = "toc"
heading = "目录"

[[section]]
id = "body"
)toml";

// The ids must match the struct: kinds in the field registry: price uses struct:money and rating
// uses struct:rating, and of the item types only book lists those two fields. A rating taken from
// a page without a count holds value, scale, source and captured, with no count key at all; the
// last two come from the program. For money, amount and raw are required, while currency is left
// out when the page does not give one. The member named scale is separate from the registry field
// scale, which the map type uses.
const char* const kStructsToml =
    R"toml(# Structured values. A field whose value kind is struct:<id> holds an object
# whose keys are the members below. A member marked optional may be missing
# from a page and is then left out entirely (no null, no empty text, not in
# YAML either); a member marked engine is filled by the program itself and
# never by a site rule. Member values: text, int, decimal or datetime
# (RFC 3339, UTC).

[[struct]]
id = "rating"
members = [
  { id = "value", value = "decimal" },
  { id = "scale", value = "int" },
  { id = "count", value = "int", optional = true },
  { id = "source", value = "text", engine = true },
  { id = "captured", value = "datetime", engine = true },
]

[[struct]]
id = "money"
members = [
  { id = "amount", value = "decimal" },
  { id = "currency", value = "text", optional = true },
  { id = "raw", value = "text" },
]
)toml";

}  // namespace varo::schema
