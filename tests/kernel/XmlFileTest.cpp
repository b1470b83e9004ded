/*
 * Round-trips XML documents through the library's handle and node types, with text in memory and
 * with files in a temporary folder. A document is filled by Load, LoadFromMemory or New; its nodes
 * are then reached through iterators, whose end position doubles as the answer for "not found".
 * Attribute values are compared as UTF-8 even when the source is windows-1251, and saved files are
 * read back as raw bytes to check the conversion in the other direction. The last test also
 * watches the byte count of the "Xml" memory manager, which shows whether a reload keeps the old
 * tree.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kernel/Kernel.h"
#include "kernel/XmlFile.h"
#include "support/TestUtil.h"

using namespace zel;
using zel::test::TempDir;

namespace {

// "Танк" and "Грузовик № 1 — «Тест»" in windows-1251, laid out the way the saver
// writes a parsed document back.
const std::string CP1251_DOC =
    "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n"
    "<Scene name=\"\xD2\xE0\xED\xEA\">\n"
    "  <Entity class=\"Car\" title=\"\xC3\xF0\xF3\xE7\xEE\xE2\xE8\xEA \xB9 1 \x97 \xAB\xD2\xE5\xF1\xF2\xBB\"/>\n"
    "  <!--Entity-->\n"
    "  <Entity class=\"Heli\"/>\n"
    "</Scene>\n";

// The Scene's name as the loader must hand it out. Each Cyrillic letter grows from one byte to
// two, for example D2 becomes D0 A2, so the four letters take eight bytes.
const char* const UTF8_TANK = "\xD0\xA2\xD0\xB0\xD0\xBD\xD0\xBA";
// The title mixes sequence lengths: the numero sign and the dash take three bytes, the quotation
// marks and Cyrillic letters two, the digit and spaces one.
const char* const UTF8_TITLE = "\xD0\x93\xD1\x80\xD1\x83\xD0\xB7\xD0\xBE\xD0\xB2\xD0\xB8\xD0\xBA \xE2\x84\x96 1 "
                               "\xE2\x80\x94 \xC2\xAB\xD0\xA2\xD0\xB5\xD1\x81\xD1\x82\xC2\xBB";

// Finds the memory manager's row by name and returns its bytes in use. At most 16 rows are read,
// and 0 comes back when none of them is called "Xml".
u32 XmlHeapBytes()
{
    MemoryManagerRow rows[16];
    const u32 n = Kernel::Instance()->GetMemoryManagerList(rows, 16);
    for (u32 i = 0; i < n; ++i) {
        if (std::strcmp(rows[i].name, "Xml") == 0)
            return rows[i].stats.bytesInUse;
    }
    return 0;
}

} // namespace

// Loads the windows-1251 file, reads it as UTF-8 and saves it unchanged. The final comparison is
// on whole files, so the declaration, the two-space indents, the comment and the short closing of
// empty elements must come back as well as the letters.
TEST(XmlFile, Windows1251ReadsAsUtf8AndSavesBackByteIdentical)
{
    TempDir dir;
    const std::string in = dir.File("scene.xml");
    const std::string out = dir.File("saved.xml");
    test::WriteFile(in, CP1251_DOC);

    XmlFile doc;
    ASSERT_TRUE(doc.Load(in.c_str(), FILE_ACCESS_TRUSTED));
    EXPECT_EQ(doc.GetType(), XML_NODE_DOCUMENT);
    XmlFileNode::ConstIterT scene = doc.FindChild("Scene");
    ASSERT_NE(scene, doc.ChildrenEnd());
    EXPECT_STREQ(scene->GetAttribute("name"), UTF8_TANK);
    XmlFileNode::ConstIterT car = scene->FindChild("Entity");
    // The iterator is checked against the end of the same parent before it is dereferenced,
    // because the end position is no node to read from.
    ASSERT_NE(car, scene->ChildrenEnd());
    EXPECT_STREQ(car->GetAttribute("title"), UTF8_TITLE);
    EXPECT_EQ(car->GetAttribute("missing"), nullptr);

    ASSERT_TRUE(doc.Save(out.c_str(), FILE_ACCESS_TRUSTED));
    EXPECT_EQ(test::ReadFile(out), CP1251_DOC);
}

TEST(XmlFile, TextDenseInMultiByteCharactersConverts)
{
    // 3000 em dashes (one byte each in windows-1251, three in UTF-8) and numero signs.
    std::string value;
    // Even positions get the numero sign and odd ones the dash, 1500 of each, so the converted
    // text is three times as long as its source.
    for (int i = 0; i < 3000; ++i)
        value += i % 2 ? '\x97' : '\xB9';
    const std::string text = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<a v=\"" + value + "\"/>\n";
    XmlFile doc;
    ASSERT_TRUE(doc.LoadFromMemory(text.data(), u32(text.size())));
    XmlFileNode::ConstIterT a = doc.FindChild("a");
    const char* v = a->GetAttribute("v");
    ASSERT_NE(v, nullptr);
    // 3000 characters of three bytes each give 9000. A buffer sized from the source length, or a
    // conversion that stops early, would show up here.
    ASSERT_EQ(std::strlen(v), 9000u);
    // The first six bytes are one whole numero sign and one whole dash, which confirms the order
    // as well as the length.
    EXPECT_EQ(std::string(v, 6), "\xE2\x84\x96\xE2\x80\x94");

    // Characters without a windows-1251 byte become spaces on the way out.
    TempDir dir;
    // The middle character is one CJK character of three UTF-8 bytes. It must leave as a single
    // space and not three, so the saved value is "x y".
    EXPECT_TRUE(a->SetAttribute("v", "x\xE4\xB8\xAD" "y"));
    ASSERT_TRUE(doc.Save(dir.File("out.xml").c_str(), FILE_ACCESS_TRUSTED));
    EXPECT_NE(test::ReadFile(dir.File("out.xml")).find("v=\"x y\""), std::string::npos);
}

// Covers the iterator rules on a root with five children of mixed kinds. The text node and the
// last element share the name "text", so a search by name alone could not tell them apart.
TEST(XmlFile, IteratorsWalkAllChildrenInACircle)
{
    const std::string text = "<root><a/>text<!--b--><b>x</b><text/></root>";
    XmlFile doc;
    ASSERT_TRUE(doc.LoadFromMemory(text.data(), u32(text.size())));
    XmlFileNode::ConstIterT root = doc.FindChild("root");
    ASSERT_NE(root, doc.ChildrenEnd());
    EXPECT_FALSE(root->IsEmpty());

    XmlFileNode::ConstIterT a = root->FindChild("a");
    ASSERT_NE(a, root->ChildrenEnd());
    EXPECT_TRUE(a->IsEmpty());
    EXPECT_EQ(a->ChildrenBegin(), a->ChildrenEnd());

    // The end stands between the last child and the first: stepping forward from it reaches "a",
    // stepping back reaches the last element.
    XmlFileNode::ConstIterT it = root->ChildrenEnd();
    ++it;
    EXPECT_EQ(it, root->ChildrenBegin());
    EXPECT_STREQ(it->GetName(), "a");
    it = root->ChildrenEnd();
    --it;
    EXPECT_STREQ(it->GetName(), "text");
    EXPECT_EQ(it->GetType(), XML_NODE_ELEMENT);

    // Text and comment nodes have no tag of their own and report the fixed names "text" and
    // "comment". Entries 1 and 4 therefore have equal names and differ only in type.
    const char* kinds[] = {"a", "text", "comment", "b", "text"};
    const XmlNodeKind types[] = {XML_NODE_ELEMENT, XML_NODE_TEXT, XML_NODE_COMMENT, XML_NODE_ELEMENT,
                                 XML_NODE_ELEMENT};
    int i = 0;
    for (XmlFileNode::ConstIterT c = root->ChildrenBegin(); c != root->ChildrenEnd(); ++c, ++i) {
        // Leaves the test before a sixth step could read past the five expected entries, for
        // example if the walk went round the circle again.
        ASSERT_LT(i, 5);
        EXPECT_STREQ(c->GetName(), kinds[i]);
        EXPECT_EQ(c->GetType(), types[i]);
    }
    EXPECT_EQ(i, 5);

    // FindChild wants elements: the text node named "text" is skipped, the comment too.
    XmlFileNode::ConstIterT found = root->FindChild("text");
    ASSERT_NE(found, root->ChildrenEnd());
    EXPECT_EQ(found->GetType(), XML_NODE_ELEMENT);
    EXPECT_EQ(root->FindChild("comment"), root->ChildrenEnd());
    EXPECT_EQ(XmlFileNode::FindChildInRange(root->ChildrenBegin(), root->ChildrenEnd(), "comment",
                                            XML_NODE_COMMENT)->GetType(),
              XML_NODE_COMMENT);
    // A range whose end lies under another parent stops at the parent's end.
    EXPECT_EQ(XmlFileNode::FindChildInRange(root->ChildrenBegin(), a->ChildrenEnd(), "none", XML_NODE_ELEMENT),
              a->ChildrenEnd());

    // Starting on "a", the first call passes the text and the comment and stops on "b". The second
    // finds no further "b" and must stop at the end, not wrap round to the same node.
    XmlFileNode::ConstIterT named = root->ChildrenBegin();
    named.NextNamed("b");
    EXPECT_STREQ(named->GetName(), "b");
    EXPECT_STREQ(named->GetContent(), "x");
    named.NextNamed("b");
    EXPECT_EQ(named, root->ChildrenEnd());

    XmlFileNode copy(*a);
    EXPECT_STREQ(copy.GetName(), "a");
}

// Builds a tree from separate nodes and inserts at the end, at the front and in the middle.
// InsertChildCopy places the copy before the given position and returns where the copy stands.
TEST(XmlFile, InsertChildCopyPlacesDeepCopies)
{
    XmlFile doc;
    ASSERT_TRUE(doc.New());
    XmlFileNode scene("Scene");
    XmlFileNode::ConstIterT top = doc.InsertChildCopy(doc.ChildrenEnd(), scene); // into a node without children
    ASSERT_NE(top, doc.ChildrenEnd());
    EXPECT_STREQ(top->GetName(), "Scene");

    XmlFileNode entity("Entity");
    XmlFileNode child("Part");
    EXPECT_TRUE(child.SetAttribute("id", "7"));
    entity.InsertChildCopy(entity.ChildrenEnd(), child);
    EXPECT_TRUE(entity.SetAttribute("class", "first"));
    // The same entity is inserted four times with a new class in between. The earlier children
    // must keep their values, which holds only if each insertion copies the attributes.
    XmlFileNode::ConstIterT first = top->InsertChildCopy(top->ChildrenEnd(), entity);
    EXPECT_TRUE(entity.SetAttribute("class", "last"));
    XmlFileNode::ConstIterT last = top->InsertChildCopy(top->ChildrenEnd(), entity);
    EXPECT_TRUE(entity.SetAttribute("class", "front"));
    XmlFileNode::ConstIterT front = top->InsertChildCopy(top->ChildrenBegin(), entity);
    EXPECT_TRUE(entity.SetAttribute("class", "middle"));
    // Inserting before "last" completes the order. The steps give: first; first last; front first
    // last; front first middle last.
    top->InsertChildCopy(last, entity);

    XmlFileNode::ConstIterT end = top->ChildrenEnd();
    --end;
    EXPECT_EQ(last, end); // the returned position stands on the new last child
    EXPECT_EQ(front, top->ChildrenBegin());
    std::string order;
    // FindChild gives the first match and NextNamed moves on to the next one, ending the loop at
    // the parent's end.
    for (auto it = top->FindChild("Entity"); it != top->ChildrenEnd(); it.NextNamed("Entity"))
        order += std::string(it->GetAttribute("class")) + " ";
    EXPECT_EQ(order, "front first middle last ");
    EXPECT_STREQ(first->FindChild("Part")->GetAttribute("id"), "7"); // deep
    EXPECT_EQ(top->InsertChildCopy(top->ChildrenEnd(), doc), top->ChildrenEnd()); // a document is no child

    TempDir dir;
    ASSERT_TRUE(doc.Save(dir.File("new.xml").c_str(), FILE_ACCESS_TRUSTED));
    XmlFile again;
    ASSERT_TRUE(again.Load(dir.File("new.xml").c_str(), FILE_ACCESS_TRUSTED));
    EXPECT_STREQ(again.FindChild("Scene")->FindChild("Entity")->GetAttribute("class"), "front");
}

// Goes through failed loads on an empty handle, what the handle answers afterwards, and then
// repeated loads that succeed.
TEST(XmlFile, LoadFailuresAndReloads)
{
    TempDir dir;
    // Not well formed: "b" is still open when "a" closes.
    test::WriteFile(dir.File("bad.xml"), "<a><b></a>");
    test::WriteFile(dir.File("good.xml"), CP1251_DOC);
    XmlFile doc;
    EXPECT_FALSE(doc.Load(dir.File("bad.xml").c_str(), FILE_ACCESS_TRUSTED));
    EXPECT_EQ(doc.GetDocument(), nullptr);
    EXPECT_FALSE(doc.Load(dir.File("none.xml").c_str(), FILE_ACCESS_TRUSTED));
    EXPECT_FALSE(doc.Load("../outside.xml")); // a data name that leaves the data folders
    // After the failures the handle must behave as an empty node: an empty child range, no name
    // and nothing to save.
    EXPECT_EQ(doc.ChildrenBegin(), doc.ChildrenEnd());
    EXPECT_EQ(doc.GetName(), nullptr);
    EXPECT_FALSE(doc.Save(dir.File("nothing.xml").c_str(), FILE_ACCESS_TRUSTED));

    // Loading into a handle that holds a document frees the old one first.
    ASSERT_TRUE(doc.Load(dir.File("good.xml").c_str(), FILE_ACCESS_TRUSTED));
    // The reading is taken with one document already loaded, so it includes what a loaded handle
    // needs. Five more loads must end on the same number; a tree left behind by a reload would
    // raise it.
    const u32 once = XmlHeapBytes();
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(doc.Load(dir.File("good.xml").c_str(), FILE_ACCESS_TRUSTED));
    EXPECT_EQ(XmlHeapBytes(), once);
}
