#!/usr/bin/env python3
"""Reads the built quilmar.exe with a PE reader (python3-pefile) and checks
what Windows sees of it: the windowed subsystem, the icon group and its PNG
images, the version record and the operating-system manifest.

usage: pe_test.py PATH_TO_QUILMAR_EXE
"""

import struct
import sys
import unittest
import xml.etree.ElementTree as ElementTree

import pefile

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
ENGLISH_US = 1033
IMAGE_SIZES = [16, 24, 32, 48, 64, 256]  # image resource ids 1 to 6, in order

EXECUTABLE = None


def resources(pe):
    """{(type, id): {language: bytes}}"""
    found = {}
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for entry in kind.directory.entries:
            for language in entry.directory.entries:
                data = language.data.struct
                found.setdefault((kind.id, entry.id), {})[language.id] = pe.get_data(
                    data.OffsetToData, data.Size)
    return found


def png_header(data):
    """(width, height, bit depth, colour type) of a PNG stream."""
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        raise AssertionError("not a PNG stream")
    return struct.unpack(">IIBB", data[16:26])


class ExecutableResources(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pe = pefile.PE(EXECUTABLE)
        cls.resources = resources(cls.pe)

    def test_windowed_subsystem(self):
        self.assertEqual(self.pe.OPTIONAL_HEADER.Subsystem,
                         pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"])
        self.assertEqual(self.pe.FILE_HEADER.Machine, pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"])

    def test_resource_ids_and_languages(self):
        expected = {(RT_ICON, i): [ENGLISH_US] for i in range(1, 7)}
        expected.update({(RT_GROUP_ICON, 32512): [ENGLISH_US], (RT_VERSION, 1): [ENGLISH_US],
                         (RT_MANIFEST, 1): [ENGLISH_US]})
        self.assertEqual({key: sorted(langs) for key, langs in self.resources.items()}, expected)

    def test_icon_group_lists_six_png_images_in_order(self):
        group = self.resources[(RT_GROUP_ICON, 32512)][ENGLISH_US]
        reserved, kind, count = struct.unpack_from("<HHH", group)
        self.assertEqual((reserved, kind, count), (0, 1, len(IMAGE_SIZES)))
        for index, size in enumerate(IMAGE_SIZES):
            with self.subTest(size=size):
                width, height, colours, _, planes, bits, length, image_id = struct.unpack_from(
                    "<BBBBHHIH", group, 6 + 14 * index)
                self.assertEqual(image_id, index + 1)
                self.assertEqual((width, height), (size % 256, size % 256))  # 0 means 256
                self.assertEqual((colours, planes, bits), (0, 1, 32))
                image = self.resources[(RT_ICON, image_id)][ENGLISH_US]
                self.assertEqual(length, len(image))
                # 8 bits per channel, colour type 6 (RGBA): 32 bits a pixel.
                self.assertEqual(png_header(image), (size, size, 8, 6))

    def test_version_record(self):
        fixed = self.pe.VS_FIXEDFILEINFO[0]
        self.assertEqual((fixed.FileVersionMS, fixed.FileVersionLS), (0x00000002, 0x00010000))
        self.assertEqual((fixed.ProductVersionMS, fixed.ProductVersionLS),
                         (0x00000002, 0x00010000))
        self.assertEqual(fixed.FileFlagsMask, 0x3F)
        self.assertEqual(fixed.FileFlags, 0)
        self.assertEqual(fixed.FileOS, 0x00040004)
        self.assertEqual(fixed.FileType, 1)
        self.assertEqual(fixed.FileSubtype, 0)
        self.assertEqual((fixed.FileDateMS, fixed.FileDateLS), (0, 0))

        tables, translations = {}, []
        for info in self.pe.FileInfo[0]:
            for table in getattr(info, "StringTable", []):
                tables[table.LangID] = table.entries
            for var in getattr(info, "Var", []):
                translations.append(var.entry)
        self.assertEqual(tables, {b"000004b0": {
            b"CompanyName": b"quilmar",
            b"FileDescription": b"QUILMAR",
            b"FileVersion": b"0.2.1",
            b"ProductName": b"QUILMAR",
            b"ProductVersion": b"0.2.1",
        }})
        self.assertEqual(translations, [{b"Translation": "0x0000 0x04b0"}])

    def test_manifest_asks_for_common_controls_6_only(self):
        text = self.resources[(RT_MANIFEST, 1)][ENGLISH_US].decode("utf-8")
        root = ElementTree.fromstring(text)
        ns = {"v1": "urn:schemas-microsoft-com:asm.v1"}
        identities = root.findall("v1:dependency/v1:dependentAssembly/v1:assemblyIdentity", ns)
        self.assertEqual([i.attrib for i in identities], [{
            "type": "win32",
            "name": "Microsoft.Windows.Common-Controls",
            "version": "6.0.0.0",
            "processorArchitecture": "*",
            "publicKeyToken": "6595b64144ccf1df",
            "language": "*",
        }])
        # One dependency and nothing else: no DPI awareness (the run loop
        # sets it at run time), no execution level, no supported systems.
        self.assertEqual([child.tag for child in root], ["{urn:schemas-microsoft-com:asm.v1}dependency"])
        for absent in ("dpiAware", "dpiAwareness", "requestedExecutionLevel", "trustInfo",
                       "compatibility"):
            self.assertNotIn(absent, text)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    EXECUTABLE = sys.argv.pop(1)
    unittest.main()
