/*
 * Runs DeleteFolderTree on real temporary trees and checks both its return value and what is left
 * on disk. The trees cover nested and hidden entries, symbolic links inside the tree and at its
 * root, and a folder whose permissions block removal.
 */
#include "cleaner/foldertree.h"
#include "support/tempenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestro;

namespace {

bool Exists(const QString &path)
{
    // QFileInfo::exists follows links, so a dangling link reports false; isSymLink counts the link
    // itself.
    return QFileInfo(path).exists() || QFileInfo(path).isSymLink();
}

TEST(FolderTree, DeletesNestedFilesAndFolders)
{
    TempEnv env;
    for (const char *f : {"tree/a.sol", "tree/site/b.sol", "tree/site/deep/c.sol", "tree/.hidden", "tree/空 文件夹/d"})
        TempEnv::WriteFile(env.path(f), "data");
    QDir().mkpath(env.path("tree/empty"));
    // True means the tree was found and removed, including the empty folder and the non-ASCII name
    // with a space.
    EXPECT_TRUE(kestro::os::DeleteFolderTree(env.path("tree").toStdString()));
    EXPECT_FALSE(Exists(env.path("tree")));
    // A second run finds nothing and says so; nothing breaks.
    EXPECT_FALSE(kestro::os::DeleteFolderTree(env.path("tree").toStdString()));
}

TEST(FolderTree, NeverFollowsLinksOutOfTheTree)
{
    TempEnv env;
    TempEnv::WriteFile(env.path("outside/keep.txt"), "precious");
    TempEnv::WriteFile(env.path("outside/sub/keep2.txt"), "precious");
    TempEnv::WriteFile(env.path("tree/inner/x.sol"), "x");
    ASSERT_TRUE(QFile::link(env.path("outside"), env.path("tree/linkdir")));
    ASSERT_TRUE(QFile::link(env.path("outside/keep.txt"), env.path("tree/inner/linkfile")));
    ASSERT_TRUE(QFile::link(env.path("nowhere"), env.path("tree/dangling")));

    // The three links inside the tree (to a folder, to a file and to nothing) are removed as
    // links, while their targets outside keep their content.
    EXPECT_TRUE(kestro::os::DeleteFolderTree(env.path("tree").toStdString()));
    EXPECT_FALSE(Exists(env.path("tree")));
    EXPECT_EQ(TempEnv::ReadFile(env.path("outside/keep.txt")), "precious");
    EXPECT_EQ(TempEnv::ReadFile(env.path("outside/sub/keep2.txt")), "precious");
}

TEST(FolderTree, ARootThatIsALinkIsLeftAlone)
{
    TempEnv env;
    TempEnv::WriteFile(env.path("real/keep.txt"), "precious");
    ASSERT_TRUE(QFile::link(env.path("real"), env.path("alias")));
    // When the root is itself a link, the call returns false and removes nothing: neither the link
    // nor its target.
    EXPECT_FALSE(kestro::os::DeleteFolderTree(env.path("alias").toStdString()));
    EXPECT_EQ(TempEnv::ReadFile(env.path("real/keep.txt")), "precious");
    EXPECT_TRUE(QFileInfo(env.path("alias")).isSymLink());
}

TEST(FolderTree, WhatCannotBeDeletedStaysWithItsParents)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind root";
    TempEnv env;
    TempEnv::WriteFile(env.path("tree/locked/file"), "x");
    TempEnv::WriteFile(env.path("tree/free/file"), "x");
    // Mode 0555 lets the folder be read but not emptied, so its file and its parents stay, yet the
    // call still returns true for the partial run. Write permission is restored afterwards so the
    // leftover tree can be removed.
    ASSERT_EQ(::chmod(env.path("tree/locked").toUtf8().constData(), 0555), 0);
    EXPECT_TRUE(kestro::os::DeleteFolderTree(env.path("tree").toStdString()));
    EXPECT_TRUE(Exists(env.path("tree/locked/file")));
    EXPECT_FALSE(Exists(env.path("tree/free")));
    ::chmod(env.path("tree/locked").toUtf8().constData(), 0755);
}

} // namespace
