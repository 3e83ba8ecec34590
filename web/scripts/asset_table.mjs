// Writes the page build's output as a C++ table of Brotli streams, with the
// CSP hash of the decoded page script.
// Usage: node asset_table.mjs <dist directory> <output .cpp>
import { createHash } from "node:crypto";
import { mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { dirname, join, relative, sep } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";

const CONTENT_TYPES = { html: "text/html", js: "text/javascript", css: "text/css" };

function listFiles(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? listFiles(path) : [path];
  });
}

export function policyHash(bytes) {
  return `'sha256-${createHash("sha256").update(bytes).digest("base64")}'`;
}

export function compress(bytes) {
  return brotliCompressSync(bytes, {
    params: {
      [constants.BROTLI_PARAM_QUALITY]: 11,
      [constants.BROTLI_PARAM_LGWIN]: 22,
      [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length,
    },
  });
}

function cppString(text) {
  return JSON.stringify(text);
}

function cppBytes(bytes) {
  const lines = [];
  for (let i = 0; i < bytes.length; i += 24) {
    lines.push("    " + Array.from(bytes.subarray(i, i + 24), (b) => `${b},`).join(""));
  }
  return lines.join("\n");
}

export function buildTable(distDir) {
  const assets = listFiles(distDir)
    .map((path) => {
      const key = "/" + relative(distDir, path).split(sep).join("/");
      const ext = key.slice(key.lastIndexOf(".") + 1);
      return { key, bytes: readFileSync(path), type: CONTENT_TYPES[ext] ?? "application/octet-stream" };
    })
    .sort((a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : 0));
  const scripts = assets.filter((a) => a.type === "text/javascript");
  if (scripts.length !== 1) throw new Error(`expected one page script, found ${scripts.length}`);
  const documents = assets.filter((a) => a.key.endsWith(".html"));
  return { assets, scriptHash: policyHash(scripts[0].bytes), documents };
}

export function renderCpp({ assets, scriptHash, documents }) {
  const arrays = assets
    .map((a, i) => `constexpr unsigned char kData${i}[] = {\n${cppBytes(compress(a.bytes))}\n};`)
    .join("\n\n");
  const entries = assets
    .map((a, i) => `    {${cppString(a.key)}, {kData${i}, sizeof kData${i}}, ${cppString(a.type)}},`)
    .join("\n");
  const docs = documents.map((d) => `    {${cppString(d.key)}, {}},`).join("\n");
  return `// Generated from the page build by web/scripts/asset_table.mjs. Do not edit.
#include "app/page_assets.hpp"

namespace hw::app {
namespace {

${arrays}

constexpr PageAsset kAssets[] = {
${entries}
};

constexpr PolicyHash kGlobalHashes[] = {
    {PolicyHash::Kind::Script, ${cppString(scriptHash)}},
};

constexpr DocumentPolicyHashes kDocumentHashes[] = {
${docs}
};

}  // namespace

std::span<const PageAsset> page_assets() { return kAssets; }
std::span<const PolicyHash> global_policy_hashes() { return kGlobalHashes; }
std::span<const DocumentPolicyHashes> document_policy_hashes() { return kDocumentHashes; }

}  // namespace hw::app
`;
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const [distDir, outFile] = process.argv.slice(2);
  if (!distDir || !outFile) {
    console.error("usage: asset_table.mjs <dist directory> <output .cpp>");
    process.exit(2);
  }
  const text = renderCpp(buildTable(distDir));
  mkdirSync(dirname(outFile), { recursive: true });
  writeFileSync(outFile, text);
}
