-- Makes one document out of the source (rand_val.md or its translation):
-- keeps what the document's tags select, puts in the figures and texts of
-- metadata.yaml, and shapes the headings for the document's format.
--
-- Tags, as classes on a section's heading, a div, a span or a code block:
--   readme, man, installed, zip   which documents hold it (any of them)
--   posix, windows                which platforms it is about (any of them)
--   en, ja                        only in that language
--   ascii, not-ascii              only in, or not in, a plain ASCII document
-- A heading with a tag drops its section where the tag does not select it;
-- with the class "heading" as well, it drops the heading alone.
-- Metadata from make_documents.py: target (readme, man, installed, zip),
-- lang (en, ja), version.

local documents = { readme = true, man = true, installed = true, zip = true }
local platforms_of = { readme = { posix = true, windows = true }, man = { posix = true },
                       installed = { posix = true }, zip = { windows = true } }

local target, lang, ascii, version
local figures, texts = {}, {}

local function has(list, name)
  for _, item in ipairs(list) do
    if item == name then
      return true
    end
  end
  return false
end

local function selected(classes)
  local named_document, this_document = false, false
  local named_platform, this_platform = false, false
  for _, class in ipairs(classes) do
    if documents[class] then
      named_document = true
      this_document = this_document or class == target
    elseif class == 'posix' or class == 'windows' then
      named_platform = true
      this_platform = this_platform or platforms_of[target][class] == true
    elseif (class == 'en' or class == 'ja') and class ~= lang then
      return false
    elseif class == 'ascii' and not ascii then
      return false
    elseif class == 'not-ascii' and ascii then
      return false
    end
  end
  return (this_document or not named_document) and (this_platform or not named_platform)
end

local function read_meta(meta)
  target = pandoc.utils.stringify(meta.target)
  lang = pandoc.utils.stringify(meta.lang)
  version = pandoc.utils.stringify(meta.version)
  if not platforms_of[target] then
    error('unknown target ' .. target)
  end
  ascii = target == 'man' and lang == 'en'
  for name, value in pairs(meta.figures) do
    figures[name] = pandoc.utils.stringify(value)
  end
  for name, value in pairs(meta.texts) do
    texts[name] = { shown = pandoc.utils.stringify(value.shown), ascii = pandoc.utils.stringify(value.ascii) }
  end
end

-- Sections whose heading's tags do not select them.
local function select_sections(doc)
  local kept = pandoc.List()
  local skipping_below = nil
  for _, block in ipairs(doc.blocks) do
    if block.t == 'Header' and skipping_below and block.level <= skipping_below then
      skipping_below = nil
    end
    if not skipping_below then
      if block.t ~= 'Header' or selected(block.classes) then
        kept:insert(block)
      elseif not has(block.classes, 'heading') then
        skipping_below = block.level
      end
    end
  end
  doc.blocks = kept
  return doc
end

local function keep_or_drop(element)
  if not selected(element.classes) then
    return {}
  end
end

local function unwrap_or_drop(element)
  if not selected(element.classes) then
    return {}
  end
  return element.content
end

local function text_of(name)
  if figures[name] then
    return figures[name]
  elseif texts[name] then
    return ascii and texts[name].ascii or texts[name].shown
  elseif name == 'version' then
    return version
  end
  error('no figure or text named ' .. name)
end

local function substitute(text)
  return (text:gsub('{{([%w-]+)}}', text_of))
end

-- A placeholder in running text. The program's texts are quoted as code in
-- English and in brackets in Japanese; a plain ASCII document describes them.
local function put_in_figures(str)
  if not str.text:find('{{', 1, true) then
    return nil
  end
  local inlines = pandoc.List()
  local rest = str.text
  while true do
    local from, to, name = rest:find('{{([%w-]+)}}')
    if not from then
      break
    end
    if from > 1 then
      inlines:insert(pandoc.Str(rest:sub(1, from - 1)))
    end
    if texts[name] and lang == 'ja' then
      inlines:insert(pandoc.Str('\u{300C}' .. texts[name].shown .. '\u{300D}'))
    elseif texts[name] and not ascii then
      inlines:insert(pandoc.Code(texts[name].shown))
    else
      inlines:insert(pandoc.Str(text_of(name)))
    end
    rest = rest:sub(to + 1)
  end
  if rest ~= '' then
    inlines:insert(pandoc.Str(rest))
  end
  return inlines
end

-- What the dropped spans leave: spaces side by side, a space before a
-- comma or a full stop, empty paragraphs and list items.
local function tidy_inlines(inlines)
  local tidied = pandoc.List()
  for _, inline in ipairs(inlines) do
    local previous = tidied[#tidied]
    local is_space = inline.t == 'Space' or inline.t == 'SoftBreak'
    if is_space and (previous == nil or previous.t == 'Space' or previous.t == 'SoftBreak'
        or (previous.t == 'Str' and previous.text:match('%($'))) then
      -- dropped
    elseif inline.t == 'Str' and (inline.text:match('^[,;:)]') or inline.text:match('^%.$') or inline.text:match('^%.%W'))
        and previous and (previous.t == 'Space' or previous.t == 'SoftBreak') then
      tidied[#tidied] = inline
    else
      tidied:insert(inline)
    end
  end
  while #tidied > 0 and (tidied[#tidied].t == 'Space' or tidied[#tidied].t == 'SoftBreak') do
    tidied:remove()
  end
  return tidied
end

local function drop_if_empty(block)
  if #block.content == 0 then
    return {}
  end
end

local function drop_empty_items(list)
  local items = pandoc.List()
  for _, item in ipairs(list.content) do
    if #item > 0 then
      items:insert(item)
    end
  end
  if #items == 0 then
    return {}
  end
  list.content = items
  return list
end

local function shape_heading(header)
  header.attr = pandoc.Attr()
  if target == 'man' and header.level == 1 and lang == 'en' then
    return pandoc.walk_block(header, { Str = function(s) return pandoc.Str(s.text:upper()) end })
  end
  if target == 'zip' then
    -- Plain text has no headings: a mark before each, as Japanese read-me
    -- files have them.
    local mark = header.level == 1 and '\u{25A0}' or '\u{25A1}'
    local content = pandoc.List({ pandoc.Str(mark), pandoc.Space() })
    content:extend(header.content)
    return pandoc.Para(content)
  end
  return header
end

return {
  { Meta = read_meta },
  { Pandoc = select_sections },
  { Div = unwrap_or_drop, Span = unwrap_or_drop, CodeBlock = keep_or_drop },
  { Str = put_in_figures,
    Code = function(code) code.text = substitute(code.text) return code end,
    CodeBlock = function(block) block.text = substitute(block.text) return block end },
  { Inlines = tidy_inlines },
  { Para = drop_if_empty, Plain = drop_if_empty },
  { BulletList = drop_empty_items, OrderedList = drop_empty_items },
  { Header = shape_heading },
}
