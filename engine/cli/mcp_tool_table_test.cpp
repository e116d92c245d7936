/*
 * Pins the tool list that McpTools reports to a client, checking one JSON array from three sides.
 * The first test compares it with a full golden copy, so a change to a name, text, argument or
 * position shows up as a difference. The second states the rules the entries share and spells out
 * a few schemas, which tells a maintainer why an entry is wrong rather than only that it differs.
 * The third calls each registered tool once, so that a listed tool can't lack code behind it.
 * Adding or removing a tool means updating the golden text and the counts in both of the first two
 * tests.
 */
#include "mcp_tool_table.h"
#include "mcp_tools.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace quorvane::cli {
namespace {

using nlohmann::json;

// tools/list as the assistant reads it, written out from the tool texts.
const char* const kGoldenTools =
R"golden([
 {
  "description": "Lists every node type you can add to a groom's graph, by category in the order a groom is built (sources, guides, shape, look, color, ...), with a line on what each does. Includes library nodes (compound and script nodes, type \"node:<id>\"). Filter by category or a search word.",
  "inputSchema": {
   "additionalProperties": false,
   "properties": {
    "category": {
     "description": "Only this category (its id or title, e.g. \"look\").",
     "type": "string"
    },
    "search": {
     "description": "Only types whose name or description holds this word (e.g. \"curl\").",
     "type": "string"
    }
   },
   "type": "object"
  },
  "name": "list_nodes",
  "title": "List node types"
 },
 {
  "description": "Gives a node type's inputs, outputs and params: each param's kind, default, range, unit, choices, whether a map can drive it, and what it does. With groom and node, describes that node in the groom with its current values.",
  "inputSchema": {
   "additionalProperties": false,
   "properties": {
    "groom": {
     "description": "The groom's name (as given to new_groom or open_groom). May be left out while one groom is open.",
     "type": "string"
    },
    "node": {
     "description": "A node of the groom's graph (by name) instead of a type.",
     "type": "string"
    },
    "type": {
     "description": "A node type (from list_nodes), e.g. \"Clump\" or \"node:quorvane.wave\".",
     "type": "string"
    }
   },
   "type": "object"
  },
  "name": "describe_node",
  "title": "Describe a node"
 },
 {
  "description": "Lists the graph presets (complete looks: hair basics, curly, braids, tube locks, fur, feathers, cards...) with what each makes. new_groom and apply_preset take them by name.",
  "inputSchema": {
   "additionalProperties": false,
   "properties": {},
   "type": "object"
  },
  "name": "list_presets",
  "title": "List presets"
 },
 {
  "description": "Lists the meshes that ship with Quorvane to groom on (Oruna and Belto, human heads; a wolf for fur; Pimsy, a cartoon character's body). new_groom takes them by name.",
  "inputSchema": {
   "additionalProperties": false,
   "properties": {},
   "type": "object"
  },
  "name": "list_sample_meshes",
  "title": "List sample meshes"
 },
 {
  "description": "Reads a page of Quorvane's documentation as text (Markdown): how features work, what nodes and params do, recipes. Without a topic, lists the pages. A topic is a page's name (\"guides-and-brushes\", \"node-graph\", \"expressions\", \"custom-nodes\", \"ai-agents\") or a few words (\"tube guides\").",
  "inputSchema": {
   "additionalProperties": false,
   "properties": {
    "max_chars": {
     "description": "Longest text to return (default 40000).",
     "type": "integer"
    },
    "topic": {
     "description": "A page's name or words to look for.",
     "type": "string"
    }
   },
   "type": "object"
  },
  "name": "get_docs",
  "title": "Read the docs"
 },
 {
  "description": "Makes a new groom on a mesh and opens it by name: the default hair graph (Scalp, Scatter, Interpolate, Length, Noise, HairColor, Width, Resample, Output), or a preset's. The mesh is a sample's name (list_sample_meshes) or an .obj or .abc file inside the server's folder. Answers with the scalp's bounds and a summary of the groom.",
  "inputSchema": {
   "additionalProperties": false,
   "properties": {
    "mesh": {
     "description": "A sample mesh's name (\"oruna\", \"belto\", \"wolf\", \"pimsy\") or a mesh file's path (.obj, .abc).",
     "type": "string"
    },
    "name": {
     "description": "A name for the groom (letters, digits, _ - .), used by every other tool.",
     "type": "string"
    },
    "object": {
     "description": "The mesh's name inside an Alembic file (default: its first mesh).",
     "type": "string"
    },
    "preset": {
     "description": "A preset to start from (list_presets), instead of the default graph.",
     "type": "string"
    }
   },
   "required": [
    "name",
    "mesh"
   ],
   "type": "object"
  },
  "name": "new_groom",
  "title": "New groom"
 },
 {
  "description": "Opens a .groom file (from Maya, the app, Blender or save_groom) by name, to change, preview or export it.",
  "inputSchema": {
   "additionalProperties": false,
   "properties": {
    "name": {
     "description": "The name to open it under (default: the file's name).",
     "type": "string"
    },
    "path": {
     "description": "The .groom file, relative to the server's folder.",
     "type": "string"
    }
   },
   "required": [
    "path"
   ],
   "type": "object"
  },
  "name": "open_groom",
  "title": "Open a groom file"
 },
 {
  "description": "Lists the grooms open in this session.",
  "inputSchema": {
   "additionalProperties": false,
   "properties": {},
   "type": "object"
  },
  "name": "list_grooms",
  "title": "List open grooms"
 },
 {
  "description": "Replaces the groom's graph with a preset's (mode replace, the default), its sizes fitted to this scalp; or inserts the preset's look as one compound node after a node of the graph (mode insert), keeping the rest.",
  "inputSchema": {
   "additionalProperties": false,
   "properties": {
    "after": {
     "description": "insert: the node the look goes after (e.g. \"interpolate\").",
     "type": "string"
    },
    "groom": {
     "description": "The groom's name (as given to new_groom or open_groom). May be left out while one groom is open.",
     "type": "string"
    },
    "mode": {
     "description": "replace (default) or insert.",
     "enum": [
      "replace",
      "insert"
     ],
     "type": "string"
    },
    "preset": {
     "description": "A preset's name (list_presets) or a preset .json file inside the server's folder.",
     "type": "string"
    }
   },
   "required": [
    "preset"
   ],
   "type": "object"
  },
  "name": "apply_preset",
  "title": "Apply a preset"
 },
 {
  "description": "Gives the groom's node graph: each node's name, type, the params it sets away from their defaults and what feeds its inputs (\"input\": \"node\" or \"node.output\"), and the output node. full: the whole graph JSON as stored.",
  "inputSchema": {
   "additionalProperties": false,
   "properties": {
    "full": {
     "description": "The whole graph JSON, every param written.",
     "type": "boolean"
    },
    "groom": {
     "description": "The groom's name (as given to new_groom or open_groom). May be left out while one groom is open.",
     "type": "string"
    }
   },
   "type": "object"
  },
  "name": "get_graph",
  "title": "Get the graph"
 },
 {
  "description": "Adds a node to the groom's graph. Place it with after (the usual way: \"after\": \"noise\" puts it in the chain after noise), before, or explicit inputs; with none of them it goes just before the output when it fits there. Defaults that are lengths are fitted to the scalp's size.",
  "inputSchema": {
   "additionalProperties": false,
   "properties": {
    "after": {
     "description": "Insert the new node after this node: it takes that node's output and feeds what it fed.",
     "type": "string"
    },
    "before": {
     "description": "Insert the new node before this node, into its first input.",
     "type": "string"
    },
    "groom": {
     "description": "The groom's name (as given to new_groom or open_groom). May be left out while one groom is open.",
     "type": "string"
    },
    "inputs": {
     "additionalProperties": {
      "type": "string"
     },
     "description": "Connect inputs explicitly instead: {\"input\": \"node\" or \"node.output\"}.",
     "type": "object"
    },
    "name": {
     "description": "The new node's name (default: from its type, made unique).",
     "type": "string"
    },
    "params": {
     "description": "Params to set on it: {\"param\": value}. Lengths are scene units of this scalp.",
     "type": "object"
    },
    "type": {
     "description": "The node type (list_nodes), e.g. \"Curl\", or a library node \"node:<id>\".",
     "type": "string"
    }
   },
   "required": [
    "type"
   ],
   "type": "object"
  },
  "name": "add_node",
  "title": "Add a node"
 },
 {
  "description": "Removes a node from the graph. By default what fed it is connected to what it fed, so the chain stays whole.",
  "inputSchema": {
   "additionalProperties": false,
   "properties": {
    "groom": {
     "description": "The groom's name (as given to new_groom or open_groom). May be left out while one groom is open.",
     "type": "string"
    },
    "node": {
     "description": "The node's name.",
     "type": "string"
    },
    "reconnect": {
     "description": "Join what fed the node to what it fed (default true).",
     "type": "boolean"
    }
   },
   "required": [
    "node"
   ],
   "type": "object"
  },
  "name": "remove_node",
  "title": "Remove a node"
 },
 {
  "description": "Connects a node's output to another node's input, replacing what fed that input. Types must fit (Strands, Guides, Mesh, Field...): describe_node lists a node's inputs.",
  "inputSchema": {
   "additionalProperties": false,
   "properties": {
    "from": {
     "description": "The source node (\"node\" or \"node.output\").",
     "type": "string"
    },
    "groom": {
     "description": "The groom's name (as given to new_groom or open_groom). May be left out while one groom is open.",
     "type": "string"
    },
    "input": {
     "description": "Its input's name.",
     "type": "string"
    },
    "output": {
     "description": "The source's output by name (default: its first).",
     "type": "string"
    },
    "to": {
     "description": "The node to feed.",
     "type": "string"
    }
   },
   "required": [
    "from",
    "to",
    "input"
   ],
   "type": "object"
  },
  "name": "connect",
  "title": "Connect nodes"
 },
 {
  "description": "Removes what feeds a node's input.",
  "inputSchema": {
   "additionalProperties": false,
   "properties": {
    "groom": {
     "description": "The groom's name (as given to new_groom or open_groom). May be left out while one groom is open.",
     "type": "string"
    },
    "input": {
     "description": "Its input's name.",
     "type": "string"
    },
    "to": {
     "description": "The node.",
     "type": "string"
    }
   },
   "required": [
    "to",
    "input"
   ],
   "type": "object"
  },
  "name": "disconnect",
  "title": "Disconnect an input"
 },
 {
  "description": "Sets several params of one node at once, checked against its spec (kind, range, choices). Numbers, booleans, strings, [x, y, z] vectors and colors, ramps as [[position, value], ...]; a mappable param also takes a map object such as {\"vertexMap\": \"density\"}. Answers with the groom's summary after the change.",
  "inputSchema": {
   "additionalProperties": false,
   "properties": {
    "groom": {
     "description": "The groom's name (as given to new_groom or open_groom). May be left out while one groom is open.",
     "type": "string"
    },
    "node": {
     "description": "The node's name (get_graph).",
     "type": "string"
    },
    "params": {
     "description": "{\"param\": value, ...}",
     "type": "object"
    }
   },
   "required": [
    "node",
    "params"
   ],
   "type": "object"
  },
  "name": "set_params",
  "title": "Set params"
 },
 {
  "description": "Gives points spread evenly over the scalp with their normals, to place guide roots on. Filter by how much the surface faces up (min_up: 0.3 keeps the top of a head) or a box.",
  "inputSchema": {
   "additionalProperties": false,
   "properties": {
    "box_max": {
     "items": {
      "type": "number"
     },
     "maxItems": 3,
     "minItems": 3,
     "type": "array"
    },
    "box_min": {
     "items": {
      "type": "number"
     },
     "maxItems": 3,
     "minItems": 3,
     "type": "array"
    },
    "count": {
     "description": "How many points (1-500, default 40).",
     "type": "integer"
    },
    "groom": {
)golden"
R"golden(     "description": "The groom's name (as given to new_groom or open_groom). May be left out while one groom is open.",
     "type": "string"
    },
    "min_up": {
     "description": "Keep points whose normal points up at least this much (-1 to 1).",
     "type": "number"
    }
   },
   "type": "object"
  },
  "name": "sample_scalp",
  "title": "Sample scalp points"
 },
 {
  "description": "Adds guide curves that shape the hair (Interpolate follows them). Each guide is either {\"points\": [[x,y,z], ...]} in world space, root first (its root is moved onto the scalp unless snap is false), or {\"root\": [x,y,z], \"length\": L} grown from the scalp point nearest root along its normal (or \"direction\"), with \"segments\" (default 8) and \"droop\" (0 straight .. 1 bent down by gravity). Optionally a tube for all of them.",
  "inputSchema": {
   "additionalProperties": false,
   "properties": {
    "groom": {
     "description": "The groom's name (as given to new_groom or open_groom). May be left out while one groom is open.",
     "type": "string"
    },
    "group": {
     "description": "The guide group to add to (default \"guides\"; made when missing).",
     "type": "string"
    },
    "guides": {
     "description": "The guides: objects as described, or lists of points.",
     "items": {
      "type": [
       "object",
       "array"
      ]
     },
     "type": "array"
    },
    "snap": {
     "description": "Move each points guide so its root lies on the scalp (default true).",
     "type": "boolean"
    },
    "tube": {
     "additionalProperties": false,
     "properties": {
      "aspect": {
       "description": "Section height over width: 1 as drawn, toward 0 a flat ribbon. One number or a list root to tip.",
       "items": {
        "type": "number"
       },
       "type": [
        "number",
        "array"
       ]
      },
      "shape": {
       "description": "The tube's cross-section: round, ribbon, teardrop, blade, or a custom shape of the groom's library.",
       "type": "string"
      },
      "twist_degrees": {
       "description": "Turns the section about the guide, in degrees, at each sample (absolute, not accumulated). One number or a list root to tip.",
       "items": {
        "type": "number"
       },
       "type": [
        "number",
        "array"
       ]
      },
      "width": {
       "description": "Half-width of the section in scene units: one number for the whole tube, or a list spaced evenly root to tip (taper).",
       "items": {
        "type": "number"
       },
       "type": [
        "number",
        "array"
       ]
      }
     },
     "type": "object"
    }
   },
   "required": [
    "guides"
   ],
   "type": "object"
  },
  "name": "add_guides",
  "title": "Add guides"
 },
 {
  "description": "Lists the groom's guide groups and guides: each guide's id, root and tip, length, points and tube.",
  "inputSchema": {
   "additionalProperties": false,
   "properties": {
    "groom": {
     "description": "The groom's name (as given to new_groom or open_groom). May be left out while one groom is open.",
     "type": "string"
    },
    "group": {
     "description": "Only this group's guides.",
     "type": "string"
    },
    "limit": {
     "description": "List at most this many guides (default 100).",
     "type": "integer"
    }
   },
   "type": "object"
  },
  "name": "get_guides",
  "title": "List guides"
 },
 {
  "description": "Sets the tube of guides (by ids, a group, or all): the cross-section shape, its width, aspect (flatness) and twist, each one number or a list root to tip. Tubes make anime and cartoon locks: with Interpolate's fillTubes on (the tube_locks preset) strands fill each tube to the tip. Only what is given changes.",
  "inputSchema": {
   "additionalProperties": false,
   "properties": {
    "aspect": {
     "description": "Section height over width: 1 as drawn, toward 0 a flat ribbon. One number or a list root to tip.",
     "items": {
      "type": "number"
     },
     "type": [
      "number",
      "array"
     ]
    },
    "groom": {
     "description": "The groom's name (as given to new_groom or open_groom). May be left out while one groom is open.",
     "type": "string"
    },
    "group": {
     "description": "Every guide of this group instead.",
     "type": "string"
    },
    "guides": {
     "description": "Guide ids (get_guides).",
     "items": {
      "type": "integer"
     },
     "type": "array"
    },
    "shape": {
     "description": "The tube's cross-section: round, ribbon, teardrop, blade, or a custom shape of the groom's library.",
     "type": "string"
    },
    "twist_degrees": {
     "description": "Turns the section about the guide, in degrees, at each sample (absolute, not accumulated). One number or a list root to tip.",
     "items": {
      "type": "number"
     },
     "type": [
      "number",
      "array"
     ]
    },
    "width": {
     "description": "Half-width of the section in scene units: one number for the whole tube, or a list spaced evenly root to tip (taper).",
     "items": {
      "type": "number"
     },
     "type": [
      "number",
      "array"
     ]
    }
   },
   "type": "object"
  },
  "name": "set_tube",
  "title": "Shape guide tubes"
 },
 {
  "description": "Writes a node of your own as a short script and adds it to the graph (placed like add_node), or changes a script node in place (node). The script is checked first: errors come back with their line and column and nothing changes, so fix and call again.",
  "inputSchema": {
   "additionalProperties": false,
   "properties": {
    "after": {
     "description": "Insert the new node after this node: it takes that node's output and feeds what it fed.",
     "type": "string"
    },
    "before": {
     "description": "Insert the new node before this node, into its first input.",
     "type": "string"
    },
    "category": {
     "description": "Its Add Node menu category.",
     "type": "string"
    },
    "definition": {
     "description": "A whole .qvnode script node file instead of the fields above.",
     "type": "object"
    },
    "description": {
     "description": "A line on what it does.",
     "type": "string"
    },
    "groom": {
     "description": "The groom's name (as given to new_groom or open_groom). May be left out while one groom is open.",
     "type": "string"
    },
    "inputs": {
     "additionalProperties": {
      "type": "string"
     },
     "description": "Connect inputs explicitly instead: {\"input\": \"node\" or \"node.output\"}.",
     "type": "object"
    },
    "label": {
     "description": "The node's label (\"Wave\"); its id and name come from it.",
     "type": "string"
    },
    "name": {
     "description": "The node's name in the graph.",
     "type": "string"
    },
    "node": {
     "description": "An existing script node to change in place instead of adding one.",
     "type": "string"
    },
    "params": {
     "description": "Header params: {\"name\", \"type\": number|length|int|bool|enum|color|ramp, \"default\", \"min\", \"max\", \"label\", \"description\", \"mappable\"}.",
     "items": {
      "type": "object"
     },
     "type": "array"
    },
    "script": {
     "description": "The script: per strand { ... } and/or per point { ... } blocks in Quorvane's expression language. Assign P (point), width, color or channel.<name> (each listed in writes); read params as $name; t is 0 at the root, 1 at the tip; rand is per strand. get_docs \"custom-nodes\" has the language.",
     "type": "string"
    },
    "writes": {
     "description": "What the script writes: \"P\", \"width\", \"color\", \"channel.<name>\" (default [\"P\"]).",
     "items": {
      "type": "string"
     },
     "type": "array"
    }
   },
   "type": "object"
  },
  "name": "add_script_node",
  "title": "Add a script node"
 },
 {
  "description": "Saves a script or compound node of the groom as a .qvnode file inside the server's folder, to share or import into Quorvane's node library.",
  "inputSchema": {
   "additionalProperties": false,
   "properties": {
    "groom": {
     "description": "The groom's name (as given to new_groom or open_groom). May be left out while one groom is open.",
     "type": "string"
    },
    "node": {
     "description": "The node's name.",
     "type": "string"
    },
    "path": {
     "description": "The file (default <id>.qvnode).",
     "type": "string"
    }
   },
   "required": [
    "node"
   ],
   "type": "object"
  },
  "name": "save_node",
  "title": "Save a node file"
 },
 {
  "description": "Undoes the last changes to a groom's graph or guides (64 steps are kept).",
  "inputSchema": {
   "additionalProperties": false,
   "properties": {
    "groom": {
     "description": "The groom's name (as given to new_groom or open_groom). May be left out while one groom is open.",
     "type": "string"
    },
    "steps": {
     "description": "How many changes to undo (default 1).",
     "type": "integer"
    }
   },
   "type": "object"
  },
  "name": "undo",
  "title": "Undo"
 },
 {
  "description": "Evaluates the groom and reports strand and point counts, guides, bounds, errors, the nodes' notes and the slowest nodes' milliseconds. Every changing tool already answers with a summary; this one adds timings, a frame, a density and a node to look at instead of the output.",
  "inputSchema": {
   "additionalProperties": false,
   "properties": {
    "density": {
     "description": "Share of strands to evaluate, 0-1 (default 1).",
     "type": "number"
    },
    "frame": {
     "description": "The frame (default the groom's, 1).",
     "type": "number"
    },
    "groom": {
     "description": "The groom's name (as given to new_groom or open_groom). May be left out while one groom is open.",
     "type": "string"
    },
    "node": {
     "description": "Evaluate up to this node instead of the output.",
     "type": "string"
    }
   },
   "type": "object"
  },
  "name": "evaluate",
  "title": "Evaluate"
 },
 {
  "description": "Draws the groom as a PNG image you can look at: the scalp shaded and the strands as lines in the hair's color, from one or several views in a grid. A simple CPU preview (no lighting model or shadows), not a render: use it to check shape, length, direction and color. Big grooms are thinned to max_strands.",
  "inputSchema": {
   "additionalProperties": false,
   "properties": {
    "density": {
     "description": "Share of strands, 0-1 (default 1).",
     "type": "number"
    },
    "frame": {
     "description": "The frame.",
     "type": "number"
    },
    "groom": {
     "description": "The groom's name (as given to new_groom or open_groom). May be left out while one groom is open.",
     "type": "string"
    },
    "max_strands": {
     "description": "Draw at most about this many strands (default 50000).",
     "type": "integer"
    },
    "node": {
     "description": "Draw this node's strands instead of the output's.",
     "type": "string"
    },
    "save_to": {
     "description": "Also write the PNG to this file inside the server's folder.",
     "type": "string"
    },
    "size": {
     "description": "The image's width in pixels (64-1024, default 512).",
     "type": "integer"
    },
    "views": {
     "description": "Views to draw, laid out in a grid: front, side (from +X), back, three_quarter, top. Default [\"three_quarter\"].",
     "items": {
      "enum": [
       "front",
       "side",
       "back",
       "three_quarter",
       "top"
      ],
      "type": "string"
     },
     "type": "array"
    }
   },
   "type": "object"
  },
  "name": "render_preview",
  "title": "Render a preview"
 },
 {
  "description": "Saves the groom as a .groom file (graph, guides, scalp) that Maya, the app, Blender, quorvane-cli and the render procedurals open.",
  "inputSchema": {
   "additionalProperties": false,
   "properties": {
    "groom": {
)golden"
R"golden(     "description": "The groom's name (as given to new_groom or open_groom). May be left out while one groom is open.",
     "type": "string"
    },
    "path": {
     "description": "The .groom file, relative to the server's folder.",
     "type": "string"
    }
   },
   "required": [
    "path"
   ],
   "type": "object"
  },
  "name": "save_groom",
  "title": "Save a groom file"
 },
 {
  "description": "Writes the groom's strands as curves to Alembic (.abc) or USD (.usda, .usd) over a frame range, as quorvane-cli eval does: widths, root UVs, colors and channels; or as a V-Ray scene (.vrscene: the hair and its V-Ray hair shader).",
  "inputSchema": {
   "additionalProperties": false,
   "properties": {
    "density": {
     "description": "Share of strands, 0-1 (default 1).",
     "type": "number"
    },
    "frames": {
     "description": "A frame (12) or a range (\"1-24\"); default the groom's frame.",
     "type": [
      "string",
      "number"
     ]
    },
    "groom": {
     "description": "The groom's name (as given to new_groom or open_groom). May be left out while one groom is open.",
     "type": "string"
    },
    "path": {
     "description": "The output file: .abc, .usda, .usd or .vrscene.",
     "type": "string"
    },
    "scales": {
     "description": "How scales are written (USD instancer); default mesh.",
     "enum": [
      "mesh",
      "instancer",
      "both",
      "none"
     ],
     "type": "string"
    },
    "step": {
     "description": "Frames between samples (default 1).",
     "type": "number"
    }
   },
   "required": [
    "path"
   ],
   "type": "object"
  },
  "name": "export",
  "title": "Export curves"
 }
]
)golden";

// Builds a fresh McpTools for each call, so the tests share no state through it. The temporary
// lives until the end of the full expression, long enough for parse to read what tools() returned,
// and the resulting json owns its own data. Text that isn't valid JSON makes parse throw, and
// GoogleTest reports that as a failure of the calling test.
json listed() { return json::parse(McpTools("/", "").tools()); }

// Compares parsed values rather than text, so indentation and the order of keys inside an object
// don't matter, while the order of array elements does. That covers the tools themselves as well
// as their required and enum lists. An edit to a description has to be made in the golden text
// too, down to the punctuation, since strings compare exactly.
TEST(ToolTable, ListsTheGoldenTable) {
    // Kept as a parsed copy, so the size checks, the loop and the final comparison all look at the
    // same listing.
    const json tools = listed();
    // The golden text is written as several raw string literals side by side, which the compiler
    // joins into one before parse sees it. A join falls inside an object, so a piece on its own
    // isn't valid JSON. Inside the raw literals a backslash stays a backslash, so \" reaches the
    // parser as a JSON escape and becomes a plain quote in the value.
    const json golden = json::parse(kGoldenTools);
    // ASSERT rather than EXPECT, because the loop below indexes tools by the golden table's
    // positions. On a const json array operator[] does no bounds check, so with 25 tools listed
    // and 26 in the golden table, index 25 would read past the end. Stopping the test here
    // prevents that.
    ASSERT_EQ(tools.size(), 26u);
    // Counts the golden copy separately, so an entry lost while editing the long literal is
    // reported as such. The loop runs to golden.size(), so a 27th listed tool would lie beyond its
    // reach; the two size checks together are what make it cover both arrays.
    ASSERT_EQ(golden.size(), 26u);
    // Tool by tool first, so a mismatch names the tool.
    for (std::size_t i = 0; i < golden.size(); ++i) EXPECT_EQ(tools[i], golden[i]) << golden[i]["name"];
    // Array equality is by position, so two tools that swap places fail even if their contents are
    // right: the loop above reports both indices by golden name, and this line reports the table
    // as a whole.
    EXPECT_EQ(tools, golden);
}

// States the conventions that hold for each entry, then looks closely at single schemas. It
// doesn't use the golden text, so if someone updates that copy along with a mistaken change, the
// rules here still object. The loop gathers names and a count on the way, and both are checked
// only after it ends.
TEST(ToolTable, OrderMembersAndSharedArguments) {
    // Declared const, so indexing inside the loop can't insert members: the non-const operator[]
    // of nlohmann::json adds a null entry for a missing key, which would alter the very objects
    // whose sizes are being checked.
    const json tools = listed();
    // Fixes the two ends of the list by name. Positions in between are left to the golden
    // comparison, so a tool added in the middle passes here, while one appended after export fails
    // on the next line.
    EXPECT_EQ(tools.front()["name"], "list_nodes");
    EXPECT_EQ(tools.back()["name"], "export");
    // A set drops repeats, so its size at the end is the number of distinct names. Two tools under
    // one name would add a single element: 26 entries with one repeat give 25.
    std::set<std::string> names;
    // Counts the tools whose schema offers a groom argument, whatever else they take.
    int takingGroom = 0;
    for (const json& tool : tools) {
        // Exactly four members, together with the four keys looked for next, means those keys and
        // no others. Either check alone would let something through: the size accepts a misspelled
        // key, and the key check accepts an extra one. The failure prints the whole tool, since
        // its name may be the part that is missing, and the ASSERT ends the test rather than just
        // this pass of the loop.
        ASSERT_EQ(tool.size(), 4u) << tool.dump();
        for (const char* key : {"name", "title", "description", "inputSchema"}) EXPECT_TRUE(tool.contains(key));
        // get<std::string>() throws a type error if the name isn't a JSON string, so a name of the
        // wrong kind also fails the test.
        names.insert(tool["name"].get<std::string>());
        // A reference into tools, valid for as long as that array is. The checks that follow look
        // at the schema's top level and at its direct properties, not at deeper levels such as the
        // fields inside the tube argument of add_guides.
        const json& schema = tool["inputSchema"];
        EXPECT_EQ(schema["type"], "object");
        // In JSON Schema this makes an argument outside properties invalid, so a misspelled
        // argument name is rejected by a validating client instead of being ignored. Only the
        // tool's own schema is held to it: the nested inputs object of add_node has a string
        // schema in the same place, because its keys are input names that can't be listed ahead.
        EXPECT_EQ(schema["additionalProperties"], false);
        // A tool with no mandatory arguments leaves the key out altogether, as list_nodes and undo
        // do. The contains test has to come first, because tools is const and the const operator[]
        // mustn't be given a key that is absent.
        if (schema.contains("required")) {
            // If the key is present it must name something: an empty list would say the same as no
            // key, and the table keeps to one way of writing it.
            EXPECT_FALSE(schema["required"].empty()) << tool["name"];
            // The argument's own text says it may be left out while one groom is open, so
            // requiring it would contradict that. For example, apply_preset offers groom but
            // requires only preset, and save_groom requires only path.
            for (const json& r : schema["required"]) EXPECT_NE(r, "groom") << tool["name"];
        }
        // Only the presence of the key counts: describe_node has it and raises the count, while
        // new_groom and open_groom call their argument name and don't. The property loop after
        // this compares whole key names, so minItems and maxItems on the boxes of sample_scalp are
        // allowed although minimum and maximum aren't. A limit such as the 40000 of get_docs is
        // given in the description of max_chars.
        if (schema["properties"].contains("groom")) ++takingGroom;
        // Defaults and bounds live only in the texts.
        for (const auto& property : schema["properties"].items())
            for (const char* key : {"default", "minimum", "maximum"})
                EXPECT_FALSE(property.value().contains(key)) << tool["name"] << " " << property.key();
    }
    // Shows that the names are distinct. The set can't tell 26 tools from 27 with one repeated, so
    // the length of the array itself is checked in the golden test.
    EXPECT_EQ(names.size(), 26u);
    // Of the 26 tools, seven take no groom: list_nodes, list_presets, list_sample_meshes,
    // get_docs, new_groom, open_groom and list_grooms. That leaves 19. A new tool that works on an
    // open groom raises this number along with the total; one that doesn't raises only the total.
    EXPECT_EQ(takingGroom, 19);

    // Looks a schema up by tool name, so the checks below don't depend on positions. It captures
    // tools by reference but returns the schema by value: auto drops the const and the reference,
    // so both return statements yield a plain json. The copy being non-const matters for the
    // chained lookups that follow.
    const auto schemaOf = [&tools](const std::string& name) {
        // A linear search that stops at the first match, which is enough for a list this short
        // whose names were just shown to be distinct.
        for (const json& tool : tools)
            if (tool["name"] == name) return tool["inputSchema"];
        // An unknown name gives a null value instead of an error. Indexing a non-const null by key
        // turns it into an object and yields another null, so a chain such as
        // ["properties"]["views"]["items"] runs to its end, and size() of a null is 0. A renamed
        // tool therefore shows up as a failed comparison, for example 0 against 7, not as a crash.
        return json();
    };
    // Tools without arguments still need a complete schema. Comparing the compact text makes the
    // point visible: properties has to be written as {}, whereas a json value that nobody filled
    // in would be dumped as null. The keys come out in alphabetical order because nlohmann::json
    // keeps its objects sorted by default, so the expected text must list them that way.
    for (const char* name : {"list_presets", "list_sample_meshes", "list_grooms"})
        EXPECT_EQ(schemaOf(name).dump(), "{\"additionalProperties\":false,\"properties\":{},\"type\":\"object\"}");
    // Required names are an array and keep the order they were given in, here source, target, then
    // the target's input. Sorting them as the properties are sorted would give from, input, to and
    // fail.
    EXPECT_EQ(schemaOf("connect")["required"], json::parse("[\"from\",\"to\",\"input\"]"));
    // Seven arguments: type, name, params and groom, plus the three ways of placing the node,
    // after, before and inputs.
    EXPECT_EQ(schemaOf("add_node")["properties"].size(), 7u);
    // The four tube fields, shape, width, aspect and twist_degrees, stand directly among the
    // arguments here, next to groom, group and guides, which gives seven. In add_guides the same
    // four sit one level down, inside tube.
    EXPECT_EQ(schemaOf("set_tube")["properties"].size(), 7u);
    // Thirteen, the largest set in the table: the fields that describe a script node, the whole
    // definition that can replace them, the node to change in place, the groom, and the same
    // after, before and inputs that add_node has for placement.
    EXPECT_EQ(schemaOf("add_script_node")["properties"].size(), 13u);
    // Here inputs maps input names to sources, as in add_node, so it must be an object. It is
    // easily confused with params in the same schema, which is an array of header declarations in
    // this tool although add_node has an object under that name.
    EXPECT_EQ(schemaOf("add_script_node")["properties"]["inputs"]["type"], "object");
    // The allowed view names sit under items because views is a list and the limit applies to each
    // element. Their order is part of the comparison, so a new view has to be added at the same
    // place here and in the golden text.
    EXPECT_EQ(schemaOf("render_preview")["properties"]["views"]["items"]["enum"],
              json::parse("[\"front\",\"side\",\"back\",\"three_quarter\",\"top\"]"));
    // Ties the nested tube object to the shared helpers, so a field added to tubeProperties() has
    // to reach add_guides as well. The golden tube has no required key, so with the empty second
    // argument the helper's result must have none either; each tube field is optional.
    EXPECT_EQ(schemaOf("add_guides")["properties"]["tube"], objectSchema(tubeProperties(), {}));
}

// Calls each tool with no arguments and looks only for the message about a tool that isn't built.
// Other answers pass, including a complaint about a missing argument, which is to be expected from
// tools with required ones such as new_groom. So the test shows that a name leads to code, not
// that the code works.
TEST(ToolTable, EveryToolHasAHandler) {
    // One instance serves the whole loop, so whatever a call leaves behind in it is there for the
    // calls after it. Keep that in mind if a failure appears only for tools late in the list.
    McpTools tools("/", "");
    // Walks the registered table itself rather than the JSON from tools(), so a new entry is
    // covered without a change here. The reference points into the container held by the same
    // object that call() runs on, so a handler mustn't add or remove tools while the loop is
    // going.
    for (const McpTools::Tool& tool : tools.impl().tools) {
        // An empty object, not null, stands for a call without arguments, so a handler can look
        // keys up in it and find none.
        const ToolResult result = tools.call(tool.name, json::object());
        // find returns npos when the phrase is absent, which is the passing case. The phrase is
        // matched letter for letter within the result's JSON text, so if the wording of that
        // message changes where it is produced, it has to change here as well for the check to
        // keep its meaning. EXPECT lets the loop go on, so a single run names each tool that
        // fails.
        EXPECT_EQ(result.contentJson.find("is not built in this version"), std::string::npos) << tool.name;
    }
}

}  // namespace
}  // namespace quorvane::cli
