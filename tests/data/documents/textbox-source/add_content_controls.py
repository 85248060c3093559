"""Adds two content controls to LibreOffice's textbox.docx, as Word writes
them: one inside a paragraph, around a run, and one around a whole paragraph.
    python3 add_content_controls.py textbox.docx ../libreoffice-textbox.docx
"""
import sys
import zipfile

INLINE_BEFORE = '<w:r><w:rPr></w:rPr><w:t>Please write YOUR NAME on the visitor list.</w:t></w:r>'
INLINE_AFTER = (
    '<w:r><w:rPr></w:rPr><w:t xml:space="preserve">Please write </w:t></w:r>'
    '<w:sdt><w:sdtPr><w:alias w:val="Visitor"/><w:tag w:val="visitor"/><w:id w:val="101"/>'
    '<w:text/></w:sdtPr><w:sdtContent><w:r><w:rPr><w:i/></w:rPr><w:t>your full name</w:t></w:r>'
    '</w:sdtContent></w:sdt>'
    '<w:r><w:rPr></w:rPr><w:t xml:space="preserve"> on the visitor list.</w:t></w:r>')
BLOCK_TEXT = 'The gardeners meet every Monday morning.'

source, target = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(source) as zin, zipfile.ZipFile(target, 'w') as zout:
    for item in zin.infolist():
        data = zin.read(item.filename)
        if item.filename == 'word/document.xml':
            xml = data.decode('utf-8')
            assert INLINE_BEFORE in xml
            xml = xml.replace(INLINE_BEFORE, INLINE_AFTER)
            end = xml.index(BLOCK_TEXT)
            start = xml.rindex('<w:p>', 0, end)
            stop = xml.index('</w:p>', end) + len('</w:p>')
            xml = (xml[:start] + '<w:sdt><w:sdtPr><w:alias w:val="Meetings"/><w:id w:val="102"/>'
                   '</w:sdtPr><w:sdtContent>' + xml[start:stop] + '</w:sdtContent></w:sdt>' + xml[stop:])
            data = xml.encode('utf-8')
        zout.writestr(item, data, compress_type=zipfile.ZIP_DEFLATED)
