-- Korvessa Studio: readers of the virtual cameras (WirePlumber 0.4).
--
-- The camera service publishes each camera as a node named after it ("korvessa.camera.node"
-- 0) and keeps at least one more of the same camera standing by (1, 2, ...). A reader that asks
-- for a camera whose node already has a reader is moved to a free node of that camera, so every
-- reader gets pictures at its own pace and a slow one slows nobody else.
--
-- The move is set in the "default" metadata as soon as the reader's node appears, before the
-- linking policy handles it; should the policy be quicker, the reader shares the node it asked
-- for (a reader that is already streaming is never moved).
--
-- A reader of a camera keeps waiting while the camera service restarts, up to HOLD_SECONDS,
-- and is linked again when the camera is back: its session item is taken out of the linking
-- policy's hands the moment its link goes (the policy would destroy a reader that asked not to
-- be moved once its target is gone), and a new one is handed in once a node of its camera is
-- ready. The stream keeps running meanwhile by the client rule installed beside this script
-- (pipewire/client.conf.d/60-korvessa-camera.conf).

local HOLD_SECONDS = 30

local cameras_om = ObjectManager {
  Interest {
    type = "node",
    Constraint { "korvessa.camera.device", "is-present", type = "pw" },
  }
}

local readers_om = ObjectManager {
  Interest {
    type = "node",
    Constraint { "media.class", "=", "Stream/Input/Video", type = "pw-global" },
  }
}

local links_om = ObjectManager { Interest { type = "link" } }

local items_om = ObjectManager {
  Interest {
    type = "SiLinkable",
    Constraint { "item.factory.name", "=", "si-node" },
  }
}

local ready_items_om = ObjectManager {
  Interest {
    type = "SiLinkable",
    Constraint { "item.factory.name", "=", "si-node" },
    Constraint { "active-features", "!", 0, type = "gobject" },
  }
}

local metadata_om = ObjectManager {
  Interest {
    type = "metadata",
    Constraint { "metadata.name", "=", "default" },
  }
}

local default_nodes = Plugin.find("default-nodes-api")

-- Readers of our cameras by node id: { device, node (the camera node it is placed on),
-- redirected (we set its target), held_since (while its camera is away), confirm (what runs
-- once its new target is in the metadata) }.
local readers = {}
-- The session items handed in for readers, by node id: they go with their reader.
local handed = {}

local function nodeById(om, id)
  if id == nil then return nil end
  return om:lookup { Constraint { "bound-id", "=", id, type = "gobject" } }
end

local function cameraNamed(value)
  if value == nil or value == "-1" then return nil end
  for node in cameras_om:iterate() do
    local p = node.properties
    if p["object.serial"] == value or p["node.name"] == value then
      return node
    end
  end
  return nil
end

-- The camera node a reader asks for, as the linking policy reads it, or nil when it is none of
-- ours.
local function wantedCamera(reader)
  local id = reader["bound-id"]
  local p = reader.properties
  local metadata = metadata_om:lookup()
  if metadata then
    local value = metadata:find(id, "target.object")
    if value ~= nil and value ~= "-1" then return cameraNamed(value) end
    value = metadata:find(id, "target.node")
    if value ~= nil and value ~= "-1" then return nodeById(cameras_om, tonumber(value)) end
  end
  if p["target.object"] ~= nil then return cameraNamed(p["target.object"]) end
  if p["node.target"] ~= nil then
    return nodeById(cameras_om, tonumber(p["node.target"])) or cameraNamed(p["node.target"])
  end
  if default_nodes ~= nil then
    return nodeById(cameras_om, default_nodes:call("get-default-node", "Video/Source"))
  end
  return nil
end

local function ready(node)
  return ready_items_om:lookup { Constraint { "node.id", "=", tostring(node["bound-id"]) } } ~= nil
end

-- A node is taken while a link leaves it or a reader other than `except` is placed on it.
local function taken(node_id, except)
  for link in links_om:iterate() do
    local lp = link.properties
    if tonumber(lp["link.output.node"]) == node_id and tonumber(lp["link.input.node"]) ~= except then
      return true
    end
  end
  for id, entry in pairs(readers) do
    if id ~= except and entry.node == node_id and entry.held_since == nil then
      return true
    end
  end
  return false
end

-- The node a reader gets: the one it asked for when that is free, else the first free node of
-- the same camera, else none (it then shares, as the linking policy decides).
local function choose(reader_id, device, wanted)
  if wanted ~= nil and ready(wanted) and not taken(wanted["bound-id"], reader_id) then
    return wanted
  end
  local nodes = {}
  for node in cameras_om:iterate() do
    if node.properties["korvessa.camera.device"] == device and ready(node) then
      table.insert(nodes, node)
    end
  end
  table.sort(nodes, function (a, b)
    return (tonumber(a.properties["korvessa.camera.node"]) or 0) < (tonumber(b.properties["korvessa.camera.node"]) or 0)
  end)
  for _, node in ipairs(nodes) do
    if not taken(node["bound-id"], reader_id) then return node end
  end
  return nil
end

-- Points the linking policy at `node` for this reader; `confirmed` runs once the metadata says
-- so (at once without metadata).
local function setTarget(reader_id, node, confirmed)
  local metadata = metadata_om:lookup()
  local entry = readers[reader_id]
  if metadata == nil then
    if confirmed then confirmed() end
    return
  end
  entry.redirected = true
  if confirmed then
    entry.confirm = confirmed
    -- Should the change not come back, go on anyway.
    Core.timeout_add(500, function ()
      if entry.confirm == confirmed then
        entry.confirm = nil
        confirmed()
      end
      return false
    end)
  end
  metadata:set(reader_id, "target.object", "Spa:Id", node.properties["object.serial"])
end

local function clearTarget(reader_id)
  local entry = readers[reader_id]
  local metadata = metadata_om:lookup()
  if entry and entry.redirected and metadata then
    metadata:set(reader_id, "target.object", nil, nil)
  end
  if entry then entry.redirected = false end
end

-- The session item the linking policy would have for this stream node.
local function itemProperties(node)
  local np = node.properties
  local props = {
    ["item.node"] = node,
    ["item.plugged.usec"] = GLib.get_monotonic_time(),
    ["item.features.no-dsp"] = false,
    ["item.features.monitor"] = true,
    ["item.features.control-port"] = false,
    ["node.id"] = node["bound-id"],
    ["client.id"] = np["client.id"],
    ["object.path"] = np["object.path"],
    ["object.serial"] = np["object.serial"],
    ["target.object"] = np["target.object"],
    ["priority.session"] = np["priority.session"],
  }
  for k, v in pairs(np) do
    if k:find("^node") or k:find("^stream") or k:find("^media") then
      props[k] = v
    end
  end
  props["media.type"] = props["media.type"] or "Video"
  props["item.node.type"] = "stream"
  props["item.node.direction"] = "input"
  return props
end

local function handIn(reader)
  local id = reader["bound-id"]
  local item = SessionItem("si-node")
  if not item:configure(itemProperties(reader)) then
    Log.warning(reader, "korvessa-camera: cannot configure an item for reader " .. tostring(id))
    return
  end
  handed[id] = item
  item:register()
  item:activate(Features.ALL, function (item, e)
    if e then
      Log.warning(item, "korvessa-camera: reader item not activated: " .. tostring(e))
      item:remove()
      if handed[id] == item then handed[id] = nil end
      return
    end
    -- Registered again once active, so that the linking policy sees it.
    item:remove()
    if item["active-features"] ~= 0 then
      item:register()
    end
  end)
end

-- The reader's session items leave the linking policy, which then leaves the reader alone.
local function hold(reader_id)
  local entry = readers[reader_id]
  if entry == nil or entry.held_since ~= nil then return end
  entry.held_since = GLib.get_monotonic_time()
  entry.confirm = nil
  local items = {}
  for si in items_om:iterate { Constraint { "node.id", "=", tostring(reader_id) } } do
    table.insert(items, si)
  end
  for _, si in ipairs(items) do
    si:remove()
  end
  handed[reader_id] = nil
end

-- A held reader goes back to the linking policy on a free node of its camera, when there is
-- one.
local function place_held(reader_id)
  local entry = readers[reader_id]
  local reader = nodeById(readers_om, reader_id)
  if entry == nil or reader == nil or entry.held_since == nil then return end
  local node = choose(reader_id, entry.device, nil)
  if node == nil then return end
  entry.node = node["bound-id"]
  entry.held_since = nil
  setTarget(reader_id, node, function ()
    if readers[reader_id] == entry and entry.held_since == nil then handIn(reader) end
  end)
end

local function place_all_held(device)
  for id, entry in pairs(readers) do
    if entry.held_since ~= nil and (device == nil or entry.device == device) then
      place_held(id)
    end
  end
end

-- A new reader: ours when it asks for one of our cameras and leaves the linking to the session
-- manager.
local function place(reader)
  local id = reader["bound-id"]
  if reader.properties["node.autoconnect"] ~= "true" then return end
  local wanted = wantedCamera(reader)
  if wanted == nil then return end
  local entry = { device = wanted.properties["korvessa.camera.device"] }
  readers[id] = entry
  local node = choose(id, entry.device, wanted)
  if node == nil then return end
  entry.node = node["bound-id"]
  if node ~= wanted then
    setTarget(id, node, nil)
  end
end

readers_om:connect("object-added", function (_, reader)
  place(reader)
end)

readers_om:connect("object-removed", function (_, reader)
  local id = reader["bound-id"]
  clearTarget(id)
  readers[id] = nil
  if handed[id] ~= nil then
    handed[id]:remove()
    handed[id] = nil
  end
end)

links_om:connect("object-removed", function (_, link)
  local lp = link.properties
  local reader_id = tonumber(lp["link.input.node"])
  if readers[reader_id] == nil or nodeById(cameras_om, tonumber(lp["link.output.node"])) == nil then return end
  -- The reader or its camera is going (the link goes first): out of the linking policy's hands
  -- at once, back in as soon as a node of its camera is free.
  hold(reader_id)
  Core.idle_add(function ()
    place_held(reader_id)
    return false
  end)
end)

ready_items_om:connect("object-added", function (_, si)
  local node = nodeById(cameras_om, tonumber(si.properties["node.id"]))
  if node ~= nil then
    place_all_held(node.properties["korvessa.camera.device"])
  end
end)

metadata_om:connect("object-added", function (_, metadata)
  metadata:connect("changed", function (_, subject, key)
    local entry = readers[subject]
    if key == "target.object" and entry and entry.confirm then
      local confirmed = entry.confirm
      entry.confirm = nil
      confirmed()
    end
  end)
end)

-- Readers whose camera stays away too long go back to the linking policy as they were.
Core.timeout_add(1000, function ()
  local now = GLib.get_monotonic_time()
  for id, entry in pairs(readers) do
    if entry.held_since ~= nil and now - entry.held_since > HOLD_SECONDS * 1000000 then
      local reader = nodeById(readers_om, id)
      clearTarget(id)
      readers[id] = nil
      if reader then handIn(reader) end
    end
  end
  return true
end)

cameras_om:activate()
readers_om:activate()
links_om:activate()
items_om:activate()
ready_items_om:activate()
metadata_om:activate()
